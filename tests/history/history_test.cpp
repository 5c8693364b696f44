// The history file: append-only JSON Lines that survive damage, and the remembered port.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include "history.h"
#include "history_test_lines.h"
#include "port_memory.h"

namespace pemaro {
namespace {

BandBlock Block(std::uint8_t first) {
  BandBlock block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(first + i);
  return block;
}

HistoryEntry Read(const QString& port, const BandBlock& block) {
  HistoryEntry entry;
  entry.kind = EntryKind::Read;
  entry.port = port;
  entry.device = QStringLiteral("/dev/ttyUSB0");
  entry.adapter = QStringLiteral("FT232R USB UART, serial A1");
  entry.block = block;
  return entry;
}

HistoryEntry Write(const BandBlock& before) {
  HistoryEntry entry;
  entry.kind = EntryKind::Write;
  entry.port = QStringLiteral("COM33");
  entry.device = QStringLiteral("/dev/ttyUSB0");
  entry.edition = QStringLiteral("KB");
  entry.before = before;
  entry.sent = {0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54};
  entry.result = WriteRecord::Ok;
  return entry;
}

QByteArray FileText(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

void AppendRaw(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write(bytes);
}

class HistoryFile : public testing::Test {
 protected:
  // A held file renamed as a gone program's: the name holds its program's process, and this one
  // is still here. The name it has now.
  QString MakeAGoneProgramsFile(const QString& name) const {
    const QString gone =
        QString(name).replace(QRegularExpression(QStringLiteral("^write-\\d+-")), QStringLiteral("write-0-"));
    EXPECT_NE(gone, name);
    EXPECT_TRUE(QDir(heldDirectory_).rename(name, gone));
    return gone;
  }

  QTemporaryDir dir_;
  QString path_ = dir_.path() + QStringLiteral("/state/PemaroSetBand/history.jsonl");
  QString heldDirectory_ = QFileInfo(path_).absolutePath() + QStringLiteral("/held");
  History history_{path_};
};

TEST_F(HistoryFile, EntriesAreLinesWithRisingIdsAndTheNamedKeys) {
  HistoryEntry read = Read(QStringLiteral("COM33"), Block(0x10));
  HistoryEntry write = Write(Block(0x10));
  ASSERT_EQ(history_.append(read), QString());
  ASSERT_EQ(history_.append(write), QString());
  EXPECT_EQ(read.id, 1);
  EXPECT_EQ(write.id, 2);

  const QList<QByteArray> lines = FileText(path_).split('\n');
  ASSERT_EQ(lines.size(), 3);  // two entries, each ending its line
  EXPECT_TRUE(lines[2].isEmpty());
  const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(first.keys(), (QStringList{"adapter", "block", "device", "id", "kind", "port", "time"}));
  EXPECT_EQ(first.value("block").toString(), "101112131415161718191a1b1c1d1e1f");
  EXPECT_TRUE(first.value("time").toString().endsWith('Z')) << "time is UTC";
  const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_EQ(second.keys(), (QStringList{"before", "beforeSource", "device", "edition", "id", "kind", "port", "result",
                                        "sent", "time"}));
  EXPECT_EQ(second.value("sent").toString(), "14144842450054");
  EXPECT_EQ(second.value("before").toString(), "101112131415161718191a1b1c1d1e1f");

  const History::Contents contents = history_.read();
  EXPECT_TRUE(contents.warnings.isEmpty());
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[0].block, Block(0x10));
  EXPECT_EQ(contents.entries[1].sent, write.sent);
  EXPECT_EQ(contents.entries[1].before, Block(0x10));
}

TEST_F(HistoryFile, DamagedLinesAreSkippedWithAWarningAndAppendingGoesOn) {
  HistoryEntry first = Read(QStringLiteral("COM1"), Block(0x20));
  ASSERT_EQ(history_.append(first), QString());
  AppendRaw(path_, "garbage that is no entry\n{\"id\": 7, \"kind\": \"read\"}\n");
  HistoryEntry second = Read(QStringLiteral("COM2"), Block(0x30));
  ASSERT_EQ(history_.append(second), QString());
  // A power loss cut the last line short.
  const QByteArray whole = entryToJson(Read(QStringLiteral("COM3"), Block(0x40)));
  AppendRaw(path_, whole.left(whole.size() / 2));

  History::Contents contents = history_.read();
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].port, "COM2");
  EXPECT_EQ(contents.warnings.size(), 3);
  EXPECT_TRUE(contents.warnings.join('\n').contains("line 2 is damaged")) << contents.warnings.join('\n').toStdString();

  // The next entry starts a line of its own after the cut one, under the next id.
  HistoryEntry third = Read(QStringLiteral("COM4"), Block(0x50));
  ASSERT_EQ(history_.append(third), QString());
  EXPECT_EQ(third.id, second.id + 1);
  contents = history_.read();
  ASSERT_EQ(contents.entries.size(), 3u);
  EXPECT_EQ(contents.entries.back().port, "COM4");
  EXPECT_EQ(contents.entries.back().block, Block(0x50));
}

// A bench loop's entry carries its unit and run; a unit a hand edit made no whole number is read
// as none, and costs the entry nothing else.
TEST_F(HistoryFile, ABenchUnitIsKeptAndAnOddOneIsReadAsNone) {
  HistoryEntry unit = Write(Block(0x10));
  unit.unit = 7;
  unit.run = QStringLiteral("2027-01-01T04:00:00.000Z");
  ASSERT_EQ(history_.append(unit), QString());
  const struct {
    const char* value;
    int read;
  } rows[] = {{"12", 12}, {"\"12\"", 0}, {"0", 0}, {"-3", 0}, {"1.5", 0}, {"1e12", 0}, {"null", 0}};
  for (const auto& row : rows) {
    QJsonObject line = QJsonDocument::fromJson(entryToJson(Read(QStringLiteral("COM2"), Block(0x20)))).object();
    line.insert(QStringLiteral("unit"), QJsonDocument::fromJson(QByteArray("[") + row.value + "]").array().at(0));
    line.insert(QStringLiteral("id"), 100 + static_cast<int>(&row - rows));
    line.insert(QStringLiteral("time"), unit.run);
    AppendRaw(path_, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  }
  const History::Contents contents = history_.read();
  EXPECT_TRUE(contents.warnings.isEmpty()) << contents.warnings.join('\n').toStdString();
  ASSERT_EQ(contents.entries.size(), 1 + std::size(rows));
  EXPECT_EQ(contents.entries[0].unit, 7);
  EXPECT_EQ(contents.entries[0].run, unit.run);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const HistoryEntry& entry = contents.entries[i + 1];
    EXPECT_EQ(entry.unit, rows[i].read) << rows[i].value;
    EXPECT_TRUE(entry.damage.isEmpty()) << rows[i].value;
    EXPECT_EQ(entry.block, Block(0x20)) << rows[i].value;
  }
  // Entries of no loop have neither key.
  EXPECT_FALSE(entryToJson(Write(Block(0x10))).contains("unit"));
  EXPECT_FALSE(entryToJson(Write(Block(0x10))).contains("run"));
}

TEST_F(HistoryFile, AnUnwritablePlaceIsReportedNotFatal) {
  // A file where the state directory should be: nothing can be created under it.
  QFile blocker(dir_.path() + QStringLiteral("/state"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  HistoryEntry entry = Read(QStringLiteral("COM1"), Block(0));
  const QString problem = history_.append(entry);
  EXPECT_TRUE(problem.startsWith("the history cannot be kept")) << problem.toStdString();
  EXPECT_TRUE(history_.read().entries.empty());
}

// The next id is one more than the largest any whole entry holds, however the file came to be:
// joined from two histories (past what the file's last block holds), joined again after the
// tool's own appends, or with damaged lines whose ids are no entry's.
TEST_F(HistoryFile, TheNextIdIsAboveEveryEntrysIdHoweverTheFileWasJoined) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path_).absolutePath()));
  ASSERT_TRUE(test_lines::AppendLines(path_, 1, 1000));
  ASSERT_TRUE(test_lines::AppendLines(path_, 1, 500));
  HistoryEntry first = Read(QStringLiteral("COM1"), Block(0x10));
  ASSERT_EQ(history_.append(first), QString());
  EXPECT_EQ(first.id, 1001);
  HistoryEntry second = Read(QStringLiteral("COM1"), Block(0x20));
  ASSERT_EQ(History(path_).append(second), QString());
  EXPECT_EQ(second.id, 1002);

  // Joined again after the tool's appends: a larger id, then smaller ones after it.
  ASSERT_TRUE(test_lines::AppendLines(path_, 5000, 5000));
  ASSERT_TRUE(test_lines::AppendLines(path_, 1, 500));
  // Damage that names ids no entry holds: cut short, and out of range.
  AppendRaw(path_, "{\"id\":9000,\"kind\":\"rea\n{\"id\":9007199254740993," + test_lines::Line(3).mid(1));
  HistoryEntry third = Read(QStringLiteral("COM1"), Block(0x30));
  ASSERT_EQ(History(path_).append(third), QString());
  EXPECT_EQ(third.id, 5001);

  QStringList warnings;
  for (const qint64 id : {qint64{1001}, qint64{1002}, qint64{5001}}) {
    const auto found = history_.find(id, warnings);
    ASSERT_TRUE(found) << id;
    EXPECT_TRUE(found->damage.isEmpty()) << id << ": " << found->damage.toStdString();
  }
}

// An edit that keeps the file's size and sets its time back (touch -r, cp -p, rsync -t) still
// moves its time of change: the next id is above the one the edit put in.
TEST_F(HistoryFile, AnEditThatKeepsTheSizeAndTimeOfTheFileTakesNoIdAgain) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path_).absolutePath()));
  ASSERT_TRUE(test_lines::AppendLines(path_, 1, 5));
  HistoryEntry sixth = Read(QStringLiteral("COM1"), Block(0x10));
  ASSERT_EQ(history_.append(sixth), QString());
  ASSERT_EQ(sixth.id, 6);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &before), 0);
  QFile file(path_);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray text = file.readAll();
  const qsizetype at = text.indexOf("\"id\":1,");  // the first line's
  ASSERT_GE(at, 0);
  text[at + 5] = '9';  // its id 1 become 9, the size unchanged
  ASSERT_TRUE(file.seek(0) && file.write(text) == text.size());
  file.close();
  // Size and time put back; the change time moves on, and tells the edit once it is another
  // millisecond, the finest the note beside the history keeps: the test waits until it is.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  const auto milliseconds = [](const struct timespec& t) { return t.tv_sec * 1000 + t.tv_nsec / 1000000; };
  struct stat after {};
  do {
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path_).constData(), times, 0), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &after), 0);
  } while (milliseconds(after.st_ctim) == milliseconds(before.st_ctim));

  HistoryEntry next = Read(QStringLiteral("COM1"), Block(0x20));
  ASSERT_EQ(History(path_).append(next), QString());
  EXPECT_EQ(next.id, 10);
}

// A write entry set aside during its read-back: taken in by the next keeper only once its holder
// has dropped it unreleased (its program gone), never while it is held, never after its release.
TEST_F(HistoryFile, AHeldWriteIsKeptOnlyWhenItsHolderIsGone) {
  HistoryEntry first = Read(QStringLiteral("COM33"), Block(0x10));
  ASSERT_EQ(history_.append(first), QString());
  const QString heldDirectory = QFileInfo(path_).absolutePath() + QStringLiteral("/held");
  const auto heldFiles = [&] { return QDir(heldDirectory).entryList({QStringLiteral("*.json")}, QDir::Files); };
  HistoryEntry unsettled = Write(Block(0x10));
  unsettled.result = WriteRecord::Unverified;

  // Held: another keeper leaves it alone.
  auto held = history_.hold(unsettled);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(heldFiles().size(), 1);
  HistoryEntry second = Read(QStringLiteral("COM34"), Block(0x20));
  ASSERT_EQ(History(path_).append(second), QString());
  EXPECT_EQ(second.id, 2);
  EXPECT_EQ(history_.read().entries.size(), 2u);

  // Released, once the entry that replaces it is kept: gone, never listed.
  held->release();
  held.reset();
  EXPECT_TRUE(heldFiles().isEmpty());
  EXPECT_EQ(history_.keepOrphans(), QString());
  EXPECT_EQ(history_.read().entries.size(), 2u);

  // Dropped unreleased, as a killed program drops it: the next keeper puts it first. The file
  // names the process that held it; this one is still here, so the name is made another's.
  held = history_.hold(unsettled);
  ASSERT_NE(held, nullptr);
  held.reset();
  ASSERT_EQ(heldFiles().size(), 1);
  const QString mine = heldFiles().front();
  EXPECT_TRUE(History(path_).keepOrphans().isEmpty());
  EXPECT_EQ(heldFiles(), QStringList{mine}) << "taken while the process that held it is still here";
  MakeAGoneProgramsFile(mine);
  HistoryEntry third = Read(QStringLiteral("COM35"), Block(0x30));
  ASSERT_EQ(History(path_).append(third), QString());
  EXPECT_EQ(third.id, 4);
  const std::vector<HistoryEntry> entries = history_.read().entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].id, 3);
  EXPECT_EQ(entries[2].kind, EntryKind::Write);
  EXPECT_EQ(entries[2].result, WriteRecord::Unverified);
  EXPECT_EQ(entries[2].sent, unsettled.sent);
  EXPECT_EQ(entries[2].before, unsettled.before);
  EXPECT_TRUE(heldFiles().isEmpty());

  // A held file that is no entry stays where it is, and costs nothing else.
  AppendRaw(heldDirectory + QStringLiteral("/write-damaged.json"), "{\"kind\":");
  EXPECT_EQ(history_.keepOrphans(), QString());
  HistoryEntry fourth = Read(QStringLiteral("COM36"), Block(0x40));
  ASSERT_EQ(history_.append(fourth), QString());
  EXPECT_EQ(fourth.id, 5);
  EXPECT_EQ(heldFiles(), QStringList{"write-damaged.json"});
}

// A write's entry is written while its handshake runs and put in force just before its packet goes
// out: a program gone before that leaves nothing to keep, one gone after it leaves the entry as
// armed, with the bytes the packet really carried.
TEST_F(HistoryFile, AWriteSetAsideIsKeptOnlyOnceArmed) {
  const QString heldDirectory = QFileInfo(path_).absolutePath() + QStringLiteral("/held");
  const auto heldFiles = [&] { return QDir(heldDirectory).entryList(QDir::Files | QDir::NoDotAndDotDot); };
  const auto only = [](const QStringList& files, const QString& ending) {
    QStringList matching;
    for (const QString& f : files)
      if (f.endsWith(ending)) matching << f;
    return matching;
  };
  HistoryEntry unsettled = Write(Block(0x10));
  unsettled.result = WriteRecord::Unverified;

  // Prepared, never armed: nothing for the next keeper, and its file goes.
  auto prepared = history_.prepareHold(unsettled);
  ASSERT_NE(prepared, nullptr);
  const QStringList pending = only(heldFiles(), QStringLiteral(".json.pending"));
  ASSERT_EQ(pending.size(), 1);
  EXPECT_TRUE(only(heldFiles(), QStringLiteral(".json")).isEmpty());
  MakeAGoneProgramsFile(pending.front());
  HistoryEntry read = Read(QStringLiteral("COM33"), Block(0x20));
  ASSERT_EQ(History(path_).append(read), QString());
  EXPECT_EQ(history_.read().entries.size(), 1u);
  EXPECT_TRUE(only(heldFiles(), QStringLiteral(".pending")).isEmpty());
  prepared.reset();

  // Armed with the bytes that went out: kept with them once its program is gone.
  prepared = history_.prepareHold(unsettled);
  ASSERT_NE(prepared, nullptr);
  HistoryEntry fewer = unsettled;
  fewer.sent.resize(3);
  ASSERT_TRUE(prepared->arm(fewer));
  const QStringList armed = only(heldFiles(), QStringLiteral(".json"));
  ASSERT_EQ(armed.size(), 1);
  MakeAGoneProgramsFile(armed.front());
  EXPECT_EQ(History(path_).keepOrphans(), QString());
  const std::vector<HistoryEntry> entries = history_.read().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, EntryKind::Write);
  EXPECT_EQ(entries[1].result, WriteRecord::Unverified);
  EXPECT_EQ(entries[1].sent, fewer.sent);
}

// Killed between the append of the entry that replaces a held one and the release: the next
// keeper sees the held entry's replacement already in the history and lists the write once.
TEST_F(HistoryFile, AHeldWriteAlreadyReplacedIsNotKeptAgain) {
  const QString heldDirectory = QFileInfo(path_).absolutePath() + QStringLiteral("/held");
  HistoryEntry unsettled = Write(Block(0x10));
  unsettled.result = WriteRecord::Unverified;
  auto held = history_.hold(unsettled);
  ASSERT_NE(held, nullptr);
  HistoryEntry verdict = unsettled;
  verdict.result = WriteRecord::Ok;
  ASSERT_EQ(history_.append(verdict, held.get()), QString());
  held.reset();  // dropped unreleased, as a killed program drops it
  for (const QString& name : QDir(heldDirectory).entryList(QDir::Files | QDir::NoDotAndDotDot))
    MakeAGoneProgramsFile(name);

  HistoryEntry read = Read(QStringLiteral("COM34"), Block(0x20));
  ASSERT_EQ(History(path_).append(read), QString());
  const std::vector<HistoryEntry> entries = history_.read().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].result, WriteRecord::Ok);
  EXPECT_EQ(entries[1].kind, EntryKind::Read);
  EXPECT_TRUE(QDir(heldDirectory).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

// Whether a radio may have changed since this program's entry for it: any later entry for its
// port or its device (a link to it too), another program's write held aside for it, or an entry
// that is not there to tell.
TEST_F(HistoryFile, ARadioIsTouchedSinceAnEntryByAnyLaterOneForIt) {
  const QString devices = dir_.path() + QStringLiteral("/dev");
  ASSERT_TRUE(QDir().mkpath(devices));
  const QString device = devices + QStringLiteral("/ttyUSB0");
  const QString link = devices + QStringLiteral("/by-id-cable");
  ASSERT_TRUE(QFile(device).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::link(device, link));
  const auto on = [](HistoryEntry entry, const QString& port, const QString& path) {
    entry.port = port;
    entry.device = path;
    return entry;
  };
  struct Case {
    const char* what;
    std::vector<HistoryEntry> after;   // appended after the program's own read
    std::optional<HistoryEntry> held;  // set aside by another program
    bool touched;
  };
  const HistoryEntry read = Read({}, Block(0x10));
  const HistoryEntry write = Write(Block(0x10));
  const Case cases[] = {
      {"nothing since", {}, {}, false},
      {"other radios only", {on(write, "COM34", devices + "/ttyUSB1"), on(read, {}, devices + "/ttyUSB2")}, {}, false},
      {"a read of it on another port", {on(read, "COM40", device)}, {}, true},
      {"a write to it through a link", {on(write, {}, link), on(read, "COM34", devices + "/ttyUSB1")}, {}, true},
      {"a write on its port", {on(write, "COM33", devices + "/ttyUSB1")}, {}, true},
      {"another program's write held aside", {}, on(write, "COM35", device), true},
      {"another program's write to another radio held aside", {}, on(write, "COM34", devices + "/ttyUSB1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(QFileInfo(path_).absolutePath()).removeRecursively();
    HistoryEntry first = on(read, "COM34", devices + "/ttyUSB1");
    HistoryEntry mine = on(read, "COM33", device);
    ASSERT_EQ(history_.append(first), QString());
    ASSERT_EQ(history_.append(mine), QString());
    for (HistoryEntry entry : c.after) ASSERT_EQ(history_.append(entry), QString());
    if (c.held) {
      ASSERT_TRUE(QDir().mkpath(heldDirectory_));
      HistoryEntry held = *c.held;
      held.id = 1;  // as a held entry is written: its id comes when it is kept
      held.time = QDateTime::currentDateTimeUtc();
      AppendRaw(heldDirectory_ + QStringLiteral("/write-0-other.json"), entryToJson(held) + '\n');
    }
    EXPECT_EQ(history_.touchedSince(mine.id, QStringLiteral("COM33"), device), c.touched);
  }
  // The program's own entry must be there to tell, and be for this device.
  EXPECT_FALSE(history_.touchedSince(2, QStringLiteral("COM33"), device)) << "the last case, asked again";
  EXPECT_TRUE(history_.touchedSince(0, QStringLiteral("COM33"), device));
  EXPECT_TRUE(history_.touchedSince(99, QStringLiteral("COM33"), device));
  EXPECT_TRUE(history_.touchedSince(2, QStringLiteral("COM33"), devices + QStringLiteral("/ttyUSB3")))
      << "COM33 names another device now";
}

// A write the read-back bears out names the edition the radio holds, not the one asked for: a
// radio that took the VHF limits alone (though it was sent all seven bytes) holds no edition.
TEST(WrittenEdition, ReadBackNamesWhatTheRadioHolds) {
  const EditionPreset& kc = presetOf(Edition::KC);
  const EditionPreset& kb = presetOf(Edition::KB);
  BandBlock asked{};
  std::copy(kc.bytes.begin(), kc.bytes.end(), asked.begin());
  asked[kEditionMarkOffset] = *kc.mark;
  const Bytes sent(asked.begin(), asked.begin() + 7);
  BandBlock vhfOnly = asked;
  std::copy(kb.bytes.begin() + 3, kb.bytes.end(), vhfOnly.begin() + 3);
  EXPECT_EQ(writtenEditionName(asked, sent, std::nullopt, vhfOnly), QString());
  EXPECT_EQ(writtenEditionName(asked, sent, std::nullopt, asked), QStringLiteral("KC"));
}

TEST(PortMemory, ThePortComesBackOnlyWhileItsDeviceExists) {
  QTemporaryDir dir;
  const QString state = dir.path() + QStringLiteral("/PemaroSetBand/state.ini");
  const QString device = dir.path() + QStringLiteral("/ttyFAKE");
  QFile(device).open(QIODevice::WriteOnly);
  const PortNaming naming({{33, device.toStdString()}});

  EXPECT_EQ(rememberedPort(naming, state), std::nullopt) << "nothing remembered yet";
  ASSERT_EQ(rememberPort(33, state), QString());
  EXPECT_EQ(rememberedPort(naming, state), 33);
  ASSERT_TRUE(QFile::remove(device));
  EXPECT_EQ(rememberedPort(naming, state), std::nullopt) << "the adapter is gone";
  EXPECT_EQ(rememberedPort(PortNaming({{33, ""}}), state), std::nullopt);
}

// The port and the folder of block files share the file: keeping one keeps the other. Folder
// names that a line-based file could lose (a line break, a trailing blank, "=", non-ASCII) come
// back as they were; a folder gone is forgotten.
TEST(PortMemory, TheBlockFolderIsKeptBesideThePort) {
  QTemporaryDir dir;
  const QString state = dir.path() + QStringLiteral("/PemaroSetBand/state.ini");
  const QString device = dir.path() + QStringLiteral("/ttyFAKE");
  QFile(device).open(QIODevice::WriteOnly);
  const PortNaming naming({{33, device.toStdString()}, {34, device.toStdString()}});

  EXPECT_EQ(rememberedBlockFolder(state), QString()) << "nothing remembered yet";
  ASSERT_EQ(rememberPort(33, state), QString());
  QStringList names{QStringLiteral("blocks"), QStringLiteral("a=b %41 \u00e9")};
#ifndef Q_OS_WIN
  names.insert(1, QStringLiteral("two\nlines "));  // no such name on Windows
#endif
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString folder = dir.path() + QLatin1Char('/') + name;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(rememberBlockFolder(folder, state), QString());
    EXPECT_EQ(rememberedBlockFolder(state), folder);
    EXPECT_EQ(rememberedPort(naming, state), 33) << "the port was lost";
  }
  ASSERT_EQ(rememberPort(34, state), QString());
  EXPECT_EQ(rememberedBlockFolder(state), dir.path() + QStringLiteral("/a=b %41 \u00e9")) << "the folder was lost";
  ASSERT_TRUE(QDir(dir.path() + QStringLiteral("/a=b %41 \u00e9")).removeRecursively());
  EXPECT_EQ(rememberedBlockFolder(state), QString()) << "a folder that is gone";
  EXPECT_EQ(rememberedPort(naming, state), 34);
}

}  // namespace
}  // namespace pemaro
