// The safety net end to end: the command line against simulated radios on pseudo-terminals,
// judged by what each radio holds and what the history file keeps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_text.h"
#include "history.h"
#include "history_test_lines.h"
#include "pty_radio.h"

namespace pemaro {
namespace {

struct CliRun {
  int status = -1;
  QString out;
  QString err;
};

// 140-170 and 410-460 MHz: limits of no edition, lost for good if a write could not be undone.
const BandBlock kOddRadio{0x14, 0x17, 0x00, 0x41, 0x46, 0x00, 0x00, 0x01,
                          0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

BandBlock BandBlockIn(const RadioImage& memory) {
  BandBlock block{};
  std::copy_n(memory.begin() + kBandBlockStart, kBandBlockLength, block.begin());
  return block;
}

class SafetyNet : public testing::Test {
 protected:
  void StartRadio(sim::SimConfig config) {
    radio_.emplace(std::move(config));
    QDir().mkpath(dir_.path() + QStringLiteral("/config/PemaroSetBand"));
    QFile settings(dir_.path() + QStringLiteral("/config/PemaroSetBand/PemaroSetBand.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(("ServiceModeWord=" + word_ + "\n[Ports]\nCOM1=" + radio_->DevicePath() + "\n").c_str());
  }

  // childSetup runs in the program's process before it starts.
  CliRun Cli(const QStringList& arguments, std::function<void()> childSetup = {}) {
    QProcess process;
    if (childSetup) process.setChildProcessModifier(childSetup);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome_);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_CLI), arguments);
    EXPECT_TRUE(process.waitForFinished(40000)) << arguments.join(' ').toStdString();
    CliRun run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
               QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    return run;
  }

  QString HistoryPath() const { return stateHome_ + QStringLiteral("/PemaroSetBand/history.jsonl"); }
  History::Contents Kept() const { return History(HistoryPath()).read(); }

  QTemporaryDir dir_;
  QString stateHome_ = dir_.path() + QStringLiteral("/state");
  std::string word_ = "ABCDEFG";
  std::optional<sim::PtyRadio> radio_;
};

sim::SimConfig RadioWith(const BandBlock& block) {
  sim::SimConfig config;
  config.serviceModeWord = "ABCDEFG";
  config.bandBlock = block;
  return config;
}

TEST_F(SafetyNet, ReadThenWrongWriteThenRestoreGivesTheRadioItsBlockBack) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  ASSERT_EQ(Cli({"write", "--edition", "KB", "--port", "COM1", "--no-backup"}).status, 0);
  ASSERT_EQ(BandBlockIn(radio_->Memory())[kEditionMarkOffset], 'T') << "the write should have replaced limits and mark";

  const History::Contents kept = Kept();
  ASSERT_EQ(kept.entries.size(), 3u);
  const HistoryEntry& read = kept.entries[0];
  EXPECT_EQ(read.kind, EntryKind::Read);
  EXPECT_EQ(read.port, "COM1");
  EXPECT_EQ(read.block, kOddRadio);
  const HistoryEntry& write = kept.entries[1];
  EXPECT_EQ(write.kind, EntryKind::Write);
  EXPECT_EQ(write.before, std::nullopt) << "a run of its own that read nothing first knows no block before it";
  EXPECT_EQ(write.result, WriteRecord::Ok);
  EXPECT_EQ(kept.entries[2].kind, EntryKind::Read) << "the read-back that verified the write";
  EXPECT_EQ(kept.entries[2].block, BandBlockIn(radio_->Memory()));

  const CliRun restore = Cli({"restore", QString::number(read.id), "--port", "COM1", "--no-backup"});
  ASSERT_EQ(restore.status, 0) << restore.err.toStdString();
  // The limits and the mark byte are back, exactly as read; the radio's other bytes were never written.
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + 7, now.begin()));
  const auto packets = radio_->Received();
  EXPECT_EQ(packets.back(), std::vector<std::uint8_t>{'E'});
  const auto writePacket =
      std::find_if(packets.rbegin(), packets.rend(), [](const auto& p) { return p.front() == 'W'; });
  ASSERT_NE(writePacket, packets.rend());
  EXPECT_EQ(*writePacket, (std::vector<std::uint8_t>{'W', 0x0F, 0x80, 7, 0x14, 0x17, 0x00, 0x41, 0x46, 0x00,
                                                     kOddRadio[kEditionMarkOffset]}));
}

// A write, then its undo, in a history of years: the restore's lookup takes the index of ids
// the write carried along (a reading of every line would have put a new one in its place), and
// the radio gets back the block it held before the write.
TEST_F(SafetyNet, UndoingAWriteFindsItByTheIndexTheWriteCarriedAlong) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  ASSERT_TRUE(test_lines::AppendLines(HistoryPath(), 1, 1000));
  const QString index = HistoryPath() + QStringLiteral(".ids");
  const auto inodeOf = [&index] {
    struct stat info {};
    return ::stat(QFile::encodeName(index).constData(), &info) == 0 ? info.st_ino : 0;
  };
  // An index made in the very tick of the file's last change is made again by the next lookup:
  // looked up until one is taken as it is.
  for (int tries = 0;; ++tries) {
    ASSERT_EQ(Cli({"export", "1", "-"}).status, 0);
    const ino_t made = inodeOf();
    ASSERT_NE(made, 0u);
    ASSERT_EQ(Cli({"export", "1", "-"}).status, 0);
    if (inodeOf() == made) break;
    ASSERT_LT(tries, 100) << "the index is made anew by every lookup";
  }
  const ino_t made = inodeOf();

  const CliRun write = Cli({"write", "--edition", "KB", "--port", "COM1"});
  ASSERT_EQ(write.status, 0) << write.err.toStdString();
  const History::Contents kept = Kept();
  ASSERT_EQ(kept.entries.size(), 1003u) << "the backup, the write and its read-back";
  const HistoryEntry& written = kept.entries[1001];
  ASSERT_EQ(written.kind, EntryKind::Write);
  ASSERT_EQ(written.before, kOddRadio);

  const CliRun undo = Cli({"restore", QString::number(written.id), "--port", "COM1", "--no-backup"});
  ASSERT_EQ(undo.status, 0) << undo.err.toStdString();
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + kLimitBytes, now.begin())) << "the old limits are back";
  EXPECT_EQ(inodeOf(), made) << "the restore's lookup read every line";
}

// A restore backs the radio up first as a write does, with the same second read: when the line
// changes one of them, nothing is restored and nothing more is kept.
TEST_F(SafetyNet, RestoreWhoseTwoBackupReadsDisagreeSendsNothing) {
  sim::SimConfig config = RadioWith(kOddRadio);
  config.readDataXor = {0x00, 0x00, 0x04};  // the read, the restore's first backup read, its second
  StartRadio(config);
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const std::vector<HistoryEntry> read = Kept().entries;
  ASSERT_EQ(read.size(), 1u);
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  radio_->SetBandBlock(kb);  // written since, by other hands
  radio_->ClearReceived();

  const CliRun restore = Cli({"restore", QString::number(read[0].id), "--port", "COM1"});

  EXPECT_EQ(restore.status, 1) << restore.err.toStdString();
  EXPECT_TRUE(restore.err.contains("two different blocks")) << restore.err.toStdString();
  const auto packets = radio_->Received();
  EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.front() == 'R'; }), 2);
  EXPECT_TRUE(std::none_of(packets.begin(), packets.end(), [](const auto& p) { return p.front() == 'W'; }));
  EXPECT_EQ(BandBlockIn(radio_->Memory()), kb);
  EXPECT_EQ(Kept().entries.size(), 1u) << "the history holds the first read alone";
}

TEST_F(SafetyNet, AWriteToARadioNeverReadKeepsItsOldBlockFirst) {
  StartRadio(RadioWith(kOddRadio));
  const CliRun run = Cli({"write", "--edition", "KB", "--port", "COM1"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const History::Contents kept = Kept();
  ASSERT_EQ(kept.entries.size(), 3u);  // the backup, the write, its read-back
  EXPECT_EQ(kept.entries[0].kind, EntryKind::Read);
  EXPECT_EQ(kept.entries[0].block, kOddRadio);
  EXPECT_EQ(kept.entries[1].before, kOddRadio);
  EXPECT_EQ(kept.entries[1].sent, (Bytes{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'}));
  EXPECT_EQ(kept.entries[1].result, WriteRecord::Ok);
  EXPECT_EQ(kept.entries[2].kind, EntryKind::Read);
  // The word that opens the radio's service mode is in no entry.
  QFile file(stateHome_ + QStringLiteral("/PemaroSetBand/history.jsonl"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("ABCDEFG") || text.contains("BCDEFG"));
}

TEST_F(SafetyNet, ARadioThatKeepsNothingFailsVerification) {
  sim::SimConfig config = RadioWith(kOddRadio);
  config.forgetWrites = true;
  StartRadio(config);
  const CliRun run = Cli({"write", "--edition", "KC", "--port", "COM1", "--verify", "--no-backup"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.contains("0xF81")) << run.err.toStdString();  // 0x17 kept where 0x14 was sent
  EXPECT_FALSE(run.out.contains("written"));
  const History::Contents kept = Kept();
  ASSERT_FALSE(kept.entries.empty());
  const auto write = std::find_if(kept.entries.begin(), kept.entries.end(),
                                  [](const HistoryEntry& e) { return e.kind == EntryKind::Write; });
  ASSERT_NE(write, kept.entries.end());
  EXPECT_EQ(write->result, WriteRecord::Unverified);
}

TEST_F(SafetyNet, RestoreOfLimitsThatFailTheChecksSendsNothing) {
  BandBlock bad = kOddRadio;
  bad[0] = 0x20;  // VHF lower limit 200 MHz above its upper limit
  StartRadio(RadioWith(bad));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const qint64 id = Kept().entries.back().id;
  radio_->ClearReceived();
  const CliRun run = Cli({"restore", QString::number(id), "--port", "COM1"});
  EXPECT_EQ(run.status, 4);
  // In the command line's words, with the limit that fails.
  EXPECT_TRUE(run.err.contains(QRegularExpression(
      "the limits are refused: the VHF lower limit, 20\\d MHz, is not below its upper limit, \\d+ MHz; nothing was "
      "written")))
      << run.err.toStdString();
  EXPECT_TRUE(radio_->ReceivedBytes().empty());

  const CliRun unknown = Cli({"restore", "999", "--port", "COM1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(radio_->ReceivedBytes().empty());
}

TEST_F(SafetyNet, RestoreFindsAnOldEntryInAHistoryOfYears) {
  StartRadio(RadioWith(kOddRadio));
  const QString path = stateHome_ + QStringLiteral("/PemaroSetBand/history.jsonl");
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  ASSERT_TRUE(test_lines::AppendLines(path, 1, 100000));

  // The made-up entries name /dev/ttyUSB0 for COM1, not this radio's device.
  const CliRun run = Cli({"restore", "7", "--port", "COM1", "--no-backup", "--other-port"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const BandBlock now = BandBlockIn(radio_->Memory());
  const BandBlock kept = test_lines::BlockFor(7);
  EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + kLimitBytes, now.begin())) << "entry 7's limits are back";
  QStringList warnings;
  const auto write = History(path).find(100001, warnings);
  ASSERT_TRUE(write) << "the restore is kept under the next id";
  EXPECT_EQ(write->kind, EntryKind::Write);
  EXPECT_EQ(write->result, WriteRecord::Ok);

  EXPECT_EQ(History(path).find(100002, warnings)->kind, EntryKind::Read) << "the read-back";
  // Entry 8, a write on COM2, goes onto COM1 only when asked for; an id past the last is none.
  radio_->ClearReceived();
  EXPECT_EQ(Cli({"restore", "8", "--port", "COM1"}).status, 2);
  EXPECT_EQ(Cli({"restore", "100003", "--port", "COM1"}).status, 2);
  EXPECT_TRUE(radio_->ReceivedBytes().empty());
}

TEST_F(SafetyNet, AnUnwritableStateDirectoryWarnsOnceAndTheTransferWorks) {
  StartRadio(RadioWith(kOddRadio));
  QFile blocker(stateHome_);  // a file where the state directory should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  const CliRun run = Cli({"read", "--port", "COM1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.contains("VHF 140-170 MHz UHF 410-460 MHz")) << run.out.toStdString();
  EXPECT_EQ(run.err.count("history cannot be kept"), 1) << run.err.toStdString();
}

// ---- No write without its record.

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct UnkeptCase {
  const char* name;
  enum Blocker { StateDirectoryIsAFile, HistoryIsADirectory, HeldIsAFile } blocker;
};
void PrintTo(const UnkeptCase& row, std::ostream* os) { *os << row.name; }

class HistoryThatCannotBeKept : public SafetyNet, public testing::WithParamInterface<UnkeptCase> {};

TEST_P(HistoryThatCannotBeKept, StopsAWriteBeforeAByteIsSentUnlessToldToGoOn) {
  StartRadio(RadioWith(kOddRadio));
  QString blocked = stateHome_ + QStringLiteral("/PemaroSetBand");
  const bool aDirectory = GetParam().blocker == UnkeptCase::HistoryIsADirectory;
  if (aDirectory) {
    blocked = HistoryPath();
    ASSERT_TRUE(QDir().mkpath(blocked));
  } else {
    // A file where a folder belongs: the state folder, or "held", where a write's entry is set
    // aside before its packet goes out.
    if (GetParam().blocker == UnkeptCase::HeldIsAFile) blocked += QStringLiteral("/held");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocked).absolutePath()));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  const CliRun refused = Cli({"write", "--edition", "KB", "--port", "COM1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.contains(blocked)) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains("--no-history")) << refused.err.toStdString();
  EXPECT_TRUE(radio_->ReceivedBytes().empty());
  EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio);

  const CliRun knowingly = Cli({"write", "--edition", "KB", "--port", "COM1", "--no-history"});
  EXPECT_EQ(knowingly.status, 0) << knowingly.err.toStdString();
  const Bytes kb{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T'};
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kb.begin(), kb.end(), now.begin()));
  EXPECT_EQ(QFileInfo(blocked).isDir(), aDirectory) << "what stood in the way is left alone";
}

INSTANTIATE_TEST_SUITE_P(Paths, HistoryThatCannotBeKept,
                         testing::Values(UnkeptCase{"StateDirectoryIsAFile", UnkeptCase::StateDirectoryIsAFile},
                                         UnkeptCase{"HistoryFileIsADirectory", UnkeptCase::HistoryIsADirectory},
                                         UnkeptCase{"HeldIsAFile", UnkeptCase::HeldIsAFile}),
                         [](const auto& row) { return std::string(row.param.name); });

// The disk fills between the check and the backup's entry: no file may grow past its size now.
struct FillCase {
  const char* name;
  QStringList arguments;  // "ID" stands for the first read's id
};
void PrintTo(const FillCase& row, std::ostream* os) { *os << row.name; }

class HistoryFilledMidRun : public SafetyNet, public testing::WithParamInterface<FillCase> {};

TEST_P(HistoryFilledMidRun, ReadsTheBackupButWritesNothing) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const qint64 id = Kept().entries.front().id;
  ASSERT_EQ(Cli({"write", "--edition", "KC", "--port", "COM1"}).status, 0);
  const BandBlock written = BandBlockIn(radio_->Memory());
  const QByteArray before = Contents(HistoryPath());
  radio_->ClearReceived();

  QStringList arguments = GetParam().arguments;
  arguments.replaceInStrings(QStringLiteral("ID"), QString::number(id));
  const rlim_t full = static_cast<rlim_t>(before.size());
  const CliRun run = Cli(arguments, [full] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{full, full};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });

  EXPECT_EQ(run.status, 2) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(HistoryPath())) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("nothing was written")) << run.err.toStdString();
  // The backup read went out, then the port was closed; no write packet.
  const auto packets = radio_->Received();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back(), std::vector<std::uint8_t>{'E'});
  EXPECT_TRUE(std::none_of(packets.begin(), packets.end(), [](const auto& p) { return p.front() == 'W'; }));
  EXPECT_EQ(BandBlockIn(radio_->Memory()), written);
  EXPECT_EQ(Contents(HistoryPath()), before);
}

INSTANTIATE_TEST_SUITE_P(Commands, HistoryFilledMidRun,
                         testing::Values(FillCase{"Write", {"write", "--edition", "KB", "--port", "COM1"}},
                                         FillCase{"Restore", {"restore", "ID", "--port", "COM1"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// The disk fills while the write's own entry goes in: the write went out, and the status says its
// record is missing; no torn line is left for the next entry to trip on.
TEST_F(SafetyNet, AWriteWhoseEntryCannotBeKeptIsNoSuccess) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const QByteArray before = Contents(HistoryPath());
  const rlim_t full = static_cast<rlim_t>(before.size() + 40);  // room for part of a line only
  const CliRun run = Cli({"write", "--edition", "KB", "--port", "COM1", "--no-backup", "--no-verify"}, [full] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{full, full};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });

  EXPECT_EQ(run.status, 2) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("the write is not in the history")) << run.err.toStdString();
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  EXPECT_TRUE(std::equal(kb.begin(), kb.begin() + 7, BandBlockIn(radio_->Memory()).begin()));
  EXPECT_EQ(Contents(HistoryPath()), before) << "a torn line was left behind";
}

// A disk already full still lets the history open; a write there would lose its entries mid-way,
// so it is refused before anything is sent. Needs a small file system of its own (root).
// A block file's limits are the whole numbers it writes, nothing the JSON value could pass for:
// read as an int, 4294967440 would be 144 and the file would be taken for the block it is not.
TEST_F(SafetyNet, RestoreOfAFileWhoseLimitsAreNoExactNumbersSendsNothing) {
  StartRadio(RadioWith(kOddRadio));
  QTemporaryDir files;
  // A block of KB (VHF 144-148 MHz) with each row's text for its lower VHF limit.
  const char* const rows[] = {"4294967440", "18446744073709551760", "1.44e2", "144.0", "144e0", "1e3", "144.5", "-1",
                              "-0"};
  int index = 0;
  for (const char* low : rows) {
    SCOPED_TRACE(low);
    const QString path = files.path() + QStringLiteral("/limits-%1.json").arg(index++);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"format": "pemarosetband-block", "version": 1,
      "block": "14144842450054eeeeeeeeeeeeeeeeee", "edition": "KB",
      "vhf": {"low": )") +
               low +
               R"(, "high": 148}, "uhf": {"low": 420, "high": 450},
      "port": null, "device": null, "readAt": null})");
    file.close();

    const CliRun run = Cli({"restore", "--file", path, "--port", "COM1", "--no-backup"});

    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("\"low\" is %1").arg(QLatin1String(low))) &&
                run.err.contains("nothing was sent"))
        << run.err.toStdString();
    EXPECT_TRUE(radio_->Received().empty()) << "a packet reached the radio";
    EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio);
  }
  // The same file with the limit as digits restores: the rows were refused for their number alone.
  QFile good(files.path() + QStringLiteral("/limits-0.json"));
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray text = good.readAll().replace("4294967440", "144");
  good.close();
  const QString path = files.path() + QStringLiteral("/limits.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();
  const CliRun restored = Cli({"restore", "--file", path, "--port", "COM1", "--no-backup"});
  EXPECT_EQ(restored.status, 0) << restored.err.toStdString();
  EXPECT_EQ(BandBlockIn(radio_->Memory())[kEditionMarkOffset], 'T');
}

TEST_F(SafetyNet, AFullDiskIsRefusedBeforeAnythingIsSent) {
  ASSERT_TRUE(QDir().mkpath(stateHome_));
  if (::mount("pemaro-full", QFile::encodeName(stateHome_).constData(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  const auto unmount = qScopeGuard([this] { ::umount(QFile::encodeName(stateHome_).constData()); });
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const QByteArray before = Contents(HistoryPath());
  {
    QFile fill(stateHome_ + QStringLiteral("/fill"));
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray chunk(4096, 'x');
    while (fill.write(chunk) == chunk.size()) {
    }
  }
  radio_->ClearReceived();

  for (const QStringList& arguments : {QStringList{"write", "--edition", "KB", "--port", "COM1"},
                                       QStringList{"write", "--edition", "KB", "--port", "COM1", "--no-backup"}}) {
    const CliRun run = Cli(arguments);
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is full")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("nothing was sent")) << run.err.toStdString();
  }
  EXPECT_TRUE(radio_->Received().empty()) << "a packet reached the radio";
  EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio);
  EXPECT_EQ(Contents(HistoryPath()), before);
}

// A history that cannot be read is no empty one: a script that lists it must see the failure.
TEST_F(SafetyNet, AHistoryThatCannotBeReadIsNoEmptyHistory) {
  ASSERT_TRUE(QDir().mkpath(HistoryPath()));  // a directory where the file belongs
  for (const QStringList& arguments : {QStringList{"history"}, QStringList{"history", "--json"}}) {
    const CliRun run = Cli(arguments);
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("is not a regular file (a directory)")) << run.err.toStdString();
  }
}

TEST_F(SafetyNet, ADamagedHistoryIsStillListed) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  QFile file(stateHome_ + QStringLiteral("/PemaroSetBand/history.jsonl"));
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("\x01\x02 not json\n{\"id\":2,\"kind\":\"rea");
  file.close();
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);

  const CliRun list = Cli({"history"});
  EXPECT_EQ(list.status, 0);
  const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("2\t")) << "newest first, and ids go on after the damage: " << list.out.toStdString();
  EXPECT_EQ(list.err.count("damaged"), 2) << list.err.toStdString();
}

// Two hundred damaged lines of every kind among the entries: a handful are told one by one and
// one more warning counts the rest, whether the history is listed or looked up by id.
TEST_F(SafetyNet, ARunOfDamagedLinesIsToldInAHandfulOfWarnings) {
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  ASSERT_TRUE(test_lines::AppendMixedDamage(HistoryPath()));
  const auto damaged = [&](int line, const char* why) {
    return QStringLiteral("warning: %1: line %2 is damaged (%3) and was skipped").arg(HistoryPath()).arg(line).arg(why);
  };

  const CliRun list = Cli({"history", "--all"});
  ASSERT_EQ(list.status, 0) << list.err.toStdString();
  const QStringList rows = list.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 600) << "every entry between the damaged lines is listed";
  for (int row = 0; row < 600; ++row) ASSERT_TRUE(rows[row].startsWith(QString::number(600 - row) + '\t')) << row;
  // Met from the end: the newest five are told, in file order, and the other 195 counted.
  EXPECT_EQ(list.err.split('\n', Qt::SkipEmptyParts),
            (QStringList{damaged(784, "not a JSON object"), damaged(788, "the key \"id\" is given twice"),
                         damaged(792, "its id is not a whole number from 1 to 9007199254740991"),
                         damaged(796, "longer than 64 KiB"), damaged(800, "not a JSON object"),
                         QStringLiteral("warning: %1: 195 more damaged lines, from line 4 to line 780, are not told "
                                        "one by one")
                             .arg(HistoryPath())}));

  // Looking up entry 600 passes every line: the long ones may have held it.
  const CliRun exported = Cli({"export", "600", "-"});
  ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
  EXPECT_TRUE(exported.out.contains(QString::fromLatin1(test_lines::Hex(test_lines::BlockFor(600)))))
      << exported.out.toStdString();
  QStringList expected;
  for (const int line : {12, 28, 44, 60, 76}) expected << damaged(line, "longer than 64 KiB");
  expected << QStringLiteral("warning: %1: 45 more damaged lines, from line 92 to line 796, are not told one by one")
                  .arg(HistoryPath());
  EXPECT_EQ(exported.err.split('\n', Qt::SkipEmptyParts), expected);
}

// A write is undone by its own entry: its before goes back, exactly, and the entry says where
// that before came from.
TEST_F(SafetyNet, RestoreOfAWriteEntryPutsBackTheBlockItReplaced) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"write", "--edition", "KC", "--port", "COM1"}).status, 0);
  const History::Contents kept = Kept();
  ASSERT_EQ(kept.entries.size(), 3u);  // backup, write, read-back
  const HistoryEntry& write = kept.entries[1];
  EXPECT_EQ(write.kind, EntryKind::Write);
  EXPECT_EQ(write.edition, "KC");
  EXPECT_EQ(write.before, kOddRadio);
  EXPECT_EQ(write.beforeSource, BeforeSource::Backup);
  EXPECT_EQ(write.beforeId, kept.entries[0].id);

  const CliRun restore = Cli({"restore", QString::number(write.id), "--port", "COM1", "--json"});
  ASSERT_EQ(restore.status, 0) << restore.err.toStdString();
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + 7, now.begin())) << "limits and mark as they were";
  EXPECT_TRUE(restore.out.contains("\"edition\":null")) << restore.out.toStdString();
}

// Another port may be another radio: a block goes there only when asked for by name.
TEST_F(SafetyNet, RestoreOntoAnotherPortNeedsOtherPort) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const qint64 id = Kept().entries.back().id;
  ASSERT_EQ(Cli({"write", "--edition", "KB", "--port", "COM1", "--no-backup"}).status, 0);
  radio_->ClearReceived();
  const QString device = QString::fromStdString(radio_->DevicePath());

  const CliRun refused = Cli({"restore", QString::number(id), "--device", device});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.contains("--other-port")) << refused.err.toStdString();
  EXPECT_TRUE(radio_->ReceivedBytes().empty()) << "nothing may reach a radio before the refusal";

  const CliRun allowed = Cli({"restore", QString::number(id), "--device", device, "--other-port"});
  EXPECT_EQ(allowed.status, 0) << allowed.err.toStdString();
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + 7, now.begin()));
}

// The same port number may name another device by now: that is another port too.
TEST_F(SafetyNet, RestoreOntoAPortThatNamesAnotherDeviceNowNeedsOtherPort) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  const qint64 id = Kept().entries.back().id;
  sim::PtyRadio other(RadioWith(sim::BandBlockFor(kEditions[1])));
  QFile settings(dir_.path() + QStringLiteral("/config/PemaroSetBand/PemaroSetBand.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settings.write(("ServiceModeWord=" + word_ + "\n[Ports]\nCOM1=" + other.DevicePath() + "\n").c_str());
  settings.close();

  const CliRun run = Cli({"restore", QString::number(id), "--port", "COM1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.contains("--other-port")) << run.err.toStdString();
  EXPECT_TRUE(other.ReceivedBytes().empty()) << "nothing may reach the other radio";
  EXPECT_EQ(BandBlockIn(other.Memory()), sim::BandBlockFor(kEditions[1]));
}

// ---- A history edited by hand or damaged: what the list shows as damaged is never written back,
// and the file stays as it is.

QByteArray Hex(const BandBlock& block) { return test_lines::Hex(block); }

// An entry on COM1 at `device`, as append writes it, with `fields` (",\"key\":value" each) added.
QByteArray ReadLine(qint64 id, const BandBlock& block, const QByteArray& device, const QByteArray& port = "\"COM1\"") {
  return "{\"adapter\":\"\",\"block\":\"" + Hex(block) + "\",\"device\":\"" + device +
         "\",\"id\":" + QByteArray::number(id) + ",\"kind\":\"read\",\"port\":" + port +
         ",\"time\":\"2026-01-01T00:00:00.000Z\"}\n";
}
QByteArray WriteLine(qint64 id, const QByteArray& before, const QByteArray& device, const QByteArray& more = "") {
  return "{\"before\":" + before + more + ",\"device\":\"" + device +
         "\",\"edition\":\"KB\",\"id\":" + QByteArray::number(id) +
         ",\"kind\":\"write\",\"port\":\"COM1\",\"result\":\"ok\",\"sent\":\"14144842450054\","
         "\"time\":\"2026-01-01T00:00:00.000Z\"}\n";
}

struct DamagedCase {
  const char* name;
  std::function<QByteArray(const QByteArray& device)> history;  // entry 2 is the damaged one
  const char* damage;                                           // what the list and the refusals say
};
void PrintTo(const DamagedCase& row, std::ostream* os) { *os << row.name; }

class DamagedEntry : public SafetyNet, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedEntry, IsListedAsDamagedAndNeitherRestoredNorExported) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  const QByteArray history = GetParam().history(QByteArray::fromStdString(radio_->DevicePath()));
  ASSERT_TRUE(test_lines::AppendRaw(HistoryPath(), history));
  const QString damage = QLatin1String(GetParam().damage);

  const CliRun list = Cli({"history", "--all"});
  EXPECT_EQ(list.status, 0) << list.err.toStdString();
  int listed = 0;
  for (const QString& line : list.out.split('\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith("2\t")) continue;
    ++listed;
    EXPECT_TRUE(line.contains("\tdamaged: " + damage)) << line.toStdString();
  }
  EXPECT_GE(listed, 1) << list.out.toStdString();
  const CliRun json = Cli({"history", "--all", "--json"});
  for (const QString& line : json.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
    if (entry.value("id").toInteger() != 2) continue;
    EXPECT_TRUE(entry.value("damage").toString().contains(damage)) << line.toStdString();
  }

  const CliRun restore = Cli({"restore", "2", "--port", "COM1"});
  EXPECT_EQ(restore.status, 2);
  EXPECT_TRUE(restore.err.contains("entry 2 is damaged: " + damage)) << restore.err.toStdString();
  EXPECT_TRUE(radio_->ReceivedBytes().empty()) << "nothing may reach the radio";
  EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio);
  const QString file = dir_.path() + QStringLiteral("/exported.json");
  const CliRun exported = Cli({"export", "2", file});
  EXPECT_EQ(exported.status, 2);
  EXPECT_TRUE(exported.err.contains("entry 2 is damaged: " + damage)) << exported.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(file));

  EXPECT_EQ(Contents(HistoryPath()), history) << "the history is never rewritten";
}

INSTANTIATE_TEST_SUITE_P(
    History, DamagedEntry,
    testing::Values(DamagedCase{"AnIdOnTwoLines",
                                [](const QByteArray& device) {
                                  return ReadLine(1, kOddRadio, device) +
                                         ReadLine(2, sim::BandBlockFor(kEditions[1]), device) +
                                         ReadLine(2, sim::BandBlockFor(kEditions[2]), device);
                                },
                                "lines 2 and 3 hold id 2 alike"},
                    // Far enough apart that the entry is not where rising ids put it, in more than one block.
                    DamagedCase{"AnIdOnTwoLinesFarApart",
                                [](const QByteArray& device) {
                                  QByteArray lines = ReadLine(1, kOddRadio, device) +
                                                     ReadLine(2, sim::BandBlockFor(kEditions[1]), device);
                                  for (qint64 id = 3; id <= 500; ++id) lines += ReadLine(id, kOddRadio, device);
                                  return lines + ReadLine(2, sim::BandBlockFor(kEditions[2]), device);
                                },
                                "lines 2 and 501 hold id 2 alike"},
                    DamagedCase{"ABeforeThatIsNoBlock",
                                [](const QByteArray& device) {
                                  return ReadLine(1, kOddRadio, device) + WriteLine(2, "\"14144842450054\"", device);
                                },
                                "its \"before\" is no band block"},
                    DamagedCase{"ABeforeIdThatIsNoId",
                                [](const QByteArray& device) {
                                  return ReadLine(1, kOddRadio, device) +
                                         WriteLine(2, "\"" + Hex(sim::BandBlockFor(kEditions[1])) + "\"", device,
                                                   ",\"beforeId\":1.5");
                                },
                                "its \"beforeId\" is no id"},
                    DamagedCase{"ABeforeSourceOfNoKnownKind",
                                [](const QByteArray& device) {
                                  return ReadLine(1, kOddRadio, device) +
                                         WriteLine(2, "\"" + Hex(sim::BandBlockFor(kEditions[1])) + "\"", device,
                                                   ",\"beforeSource\":\"bogus\"");
                                },
                                "its \"beforeSource\" is neither"},
                    DamagedCase{"APortThatIsNoPort",
                                [](const QByteArray& device) {
                                  return ReadLine(1, kOddRadio, device) +
                                         ReadLine(2, sim::BandBlockFor(kEditions[1]), device, "\"COM1\\u001b[2J\"");
                                },
                                "its \"port\" is not COM1 to COM99"}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever a line holds reaches the terminal escaped: no line or column of its own, no control
// sequence; as JSON, the same text.
TEST_F(SafetyNet, WhatADamagedLineHoldsIsListedEscaped) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  const QString device = QStringLiteral("/dev/x\u001b[2J\nforged\tline\u202e\u0085\u007f");
  QByteArray weird = QJsonDocument(QJsonObject{{"d", device}}).toJson(QJsonDocument::Compact);
  weird = weird.mid(6, weird.size() - 8);  // the string's JSON text, without its quotes
  const QByteArray write = WriteLine(2, "null", "/dev/ttyUSB0")
                               .replace("\"result\":\"ok\"", "\"result\":\"ok\\r\\n3\\tforged\"")
                               .replace("\"edition\":\"KB\"", "\"edition\":\"K\\u0007B\"");
  ASSERT_TRUE(test_lines::AppendRaw(HistoryPath(), ReadLine(1, kOddRadio, weird) + write));

  const CliRun list = Cli({"history"});
  ASSERT_EQ(list.status, 0) << list.err.toStdString();
  const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << list.out.toStdString();
  for (const QString& line : lines) {
    EXPECT_EQ(line.count('\t'), 6) << line.toStdString();
    for (const QChar c : line) {
      const char16_t u = c.unicode();
      EXPECT_TRUE(u == '\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u > 0x9F) && u != 0x202E))
          << "U+" << std::hex << static_cast<unsigned>(u) << " in " << line.toStdString();
    }
  }
  EXPECT_TRUE(lines[1].contains("\t/dev/x\\x1b[2J\\nforged\\tline\\u202e\\x85\\x7f\t")) << lines[1].toStdString();
  EXPECT_TRUE(lines[0].contains("unknown \u2192 K\\x07B\tok\\r\\n3\\tforged")) << lines[0].toStdString();

  const CliRun json = Cli({"history", "--json"});
  ASSERT_EQ(json.status, 0);
  for (const char16_t raw : {u'\u202e', u'\u0085', u'\u007f'})
    EXPECT_FALSE(json.out.contains(QChar(raw))) << "U+" << std::hex << static_cast<unsigned>(raw);
  const QStringList objects = json.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(objects.size(), 2);
  EXPECT_EQ(QJsonDocument::fromJson(objects[1].toUtf8()).object().value("device").toString(), device);

  // A refusal that names the entry's device names it escaped too.
  const CliRun restore = Cli({"restore", "1", "--port", "COM1"});
  EXPECT_EQ(restore.status, 2);
  EXPECT_TRUE(restore.err.contains("/dev/x\\x1b[2J\\nforged\\tline")) << restore.err.toStdString();
  EXPECT_EQ(restore.err.count('\n'), 1) << restore.err.toStdString();
}

// The exit status says whether the radio was touched and what it holds: 3 nothing reached it, 1
// it refused or the transfer failed before the write went out, 5 a write went out and nothing
// tells what it holds now; 0 it holds the block, or, not read back, it acknowledged it.
struct FateRow {
  const char* name;
  std::function<void(sim::SimConfig&)> radio;
  QStringList extra;  // further options
  int status;
  std::optional<WriteRecord> result;  // of the write entry; nothing: no write entry
};

void PrintTo(const FateRow& row, std::ostream* os) { *os << row.name; }

class WriteFate : public SafetyNet, public testing::WithParamInterface<FateRow> {};

TEST_P(WriteFate, TheStatusAndTheHistorySayWhatTheRadioHolds) {
  const FateRow& row = GetParam();
  sim::SimConfig config = RadioWith(kOddRadio);
  row.radio(config);
  StartRadio(config);
  const CliRun run = Cli(QStringList{"write", "--edition", "KB", "--port", "COM1", "--no-backup"} + row.extra);
  EXPECT_EQ(run.status, row.status) << run.err.toStdString();
  const History::Contents kept = Kept();
  const auto write = std::find_if(kept.entries.begin(), kept.entries.end(),
                                  [](const HistoryEntry& e) { return e.kind == EntryKind::Write; });
  if (!row.result) {
    EXPECT_EQ(write, kept.entries.end());
    EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio);
    return;
  }
  ASSERT_NE(write, kept.entries.end());
  EXPECT_EQ(write->result, row.result);
  if (row.status == 1) {
    EXPECT_EQ(BandBlockIn(radio_->Memory()), kOddRadio) << "a refusal that changed the radio";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SafetyNet, WriteFate,
    testing::Values(
        FateRow{"RefusedByTheRadio",
                [](sim::SimConfig& c) { c.wrongBlockReply = true; },
                {"--no-verify"},
                1,
                WriteRecord::Refused},
        // The line goes dead once the acknowledge is answered: the write packet goes out into
        // nothing, and the port cannot be opened again.
        FateRow{"CableLostAfterTheWritePacketWentOut",
                [](sim::SimConfig& c) { c.hangUpAfter = 3; },
                {},
                5,
                WriteRecord::Unverified},
        // Acknowledged, then the line is cut before the end packet's echo: taken, most likely,
        // but not confirmed.
        FateRow{"CableLostAfterTheAcknowledgement",
                [](sim::SimConfig& c) { c.hangUpAfter = 4; },
                {"--no-verify"},
                5,
                WriteRecord::Unverified},
        // Cut after the handshake: the write packet never went out, but the port had opened.
        FateRow{"CableLostBeforeTheWritePacket", [](sim::SimConfig& c) { c.hangUpAfter = 1; }, {}, 1, std::nullopt},
        // Not read back: the entry says the radio acknowledged it, no more.
        FateRow{"AcknowledgedAndNotReadBack", [](sim::SimConfig&) {}, {"--no-verify"}, 0, WriteRecord::Acknowledged},
        FateRow{"ReadBack", [](sim::SimConfig&) {}, {}, 0, WriteRecord::Ok}),
    [](const testing::TestParamInfo<FateRow>& row) { return std::string(row.param.name); });

// ---- Held files are trusted in nothing.

// 150-160 and 430-440 MHz, with a mark of its own: what a planted file would have the radio take.
const BandBlock kPlantedBlock{0x15, 0x16, 0x00, 0x43, 0x44, 0x00, 'X',  0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const QString kPlantedSent = QStringLiteral("15160043440058");

QString HexOf(const BandBlock& block) { return QString::fromLatin1(test_lines::Hex(block)); }

struct PlantedCase {
  const char* name;
  std::function<void(QJsonObject&)> change;  // to a well-formed held write entry
  bool taken;
  const char* raw = nullptr;  // the file's text, in place of the entry
  bool anotherUsers = false;  // the file belongs to "nobody"
};
void PrintTo(const PlantedCase& row, std::ostream* os) { *os << row.name; }

enum class Keeper { History, Write };
void PrintTo(Keeper keeper, std::ostream* os) { *os << (keeper == Keeper::History ? "history" : "write"); }

class PlantedHeldFile : public SafetyNet, public testing::WithParamInterface<std::tuple<PlantedCase, Keeper>> {};

// A file planted in held/ under a gone program's name (pid 0 is never a program's), as someone
// who can write in the folder could: it goes in only as the write entry it claims to be, once,
// as unverified and under the next id; anything else stays where it is, told once, and no
// restore puts its block on the radio.
TEST_P(PlantedHeldFile, IsKeptOnlyAsAnUnverifiedWriteUnderTheNextId) {
  const auto& [row, keeper] = GetParam();
  if (row.anotherUsers && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  StartRadio(RadioWith(kOddRadio));
  ASSERT_EQ(Cli({"read", "--port", "COM1"}).status, 0);
  ASSERT_EQ(Kept().entries.size(), 1u);

  QJsonObject entry{{"before", HexOf(kPlantedBlock)},
                    {"beforeSource", "backup"},
                    {"device", QString::fromStdString(radio_->DevicePath())},
                    {"edition", QJsonValue()},
                    {"id", 7},
                    {"kind", "write"},
                    {"port", "COM1"},
                    {"result", "unverified"},
                    {"sent", kPlantedSent},
                    {"time", "2026-01-01T00:00:00.000Z"}};
  if (row.change) row.change(entry);
  const QByteArray text = row.raw ? QByteArray(row.raw) : QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
  const QString held = stateHome_ + QStringLiteral("/PemaroSetBand/held");
  const QString planted = held + QStringLiteral("/write-0-planted.json");
  ASSERT_TRUE(QDir().mkpath(held));
  {
    QFile file(planted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
  }
  if (row.anotherUsers) {
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
  }

  // Both keep what a gone program left: a listing, and a write (which appends three entries).
  const CliRun run = keeper == Keeper::History ? Cli({"history"}) : Cli({"write", "--edition", "KB", "--port", "COM1"});
  // Another user's file may be a write of the technician's own (root under sudo -E): a listing
  // short of it says so in its status. Any other refused file is no entry of anyone's.
  const bool listingShort = row.anotherUsers && keeper == Keeper::History;
  ASSERT_EQ(run.status, listingShort ? 2 : 0) << run.err.toStdString();

  const History::Contents kept = Kept();
  EXPECT_TRUE(kept.warnings.isEmpty()) << kept.warnings.join('\n').toStdString();
  std::vector<HistoryEntry> fromTheFile;
  for (const HistoryEntry& e : kept.entries) {
    EXPECT_NE(e.block, kPlantedBlock) << "entry " << e.id;
    if (e.sent == *bytesFromHexText(kPlantedSent)) fromTheFile.push_back(e);
  }
  if (row.taken) {
    ASSERT_EQ(fromTheFile.size(), 1u);
    EXPECT_EQ(fromTheFile[0].result, WriteRecord::Unverified);
    EXPECT_EQ(fromTheFile[0].id, 2) << "the next id, not the file's";
    EXPECT_TRUE(fromTheFile[0].damage.isEmpty()) << fromTheFile[0].damage.toStdString();
    EXPECT_FALSE(QFile::exists(planted));
    EXPECT_FALSE(run.err.contains(planted)) << run.err.toStdString();
  } else {
    EXPECT_TRUE(fromTheFile.empty());
    EXPECT_EQ(Contents(planted), text) << "left where it is, as it was";
    EXPECT_EQ(run.err.count(planted), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(listingShort ? "is not listed" : "was not taken into the history"))
        << run.err.toStdString();

    // Under the id it would have taken, the history holds none of it: a restore sends the radio's
    // own block back (after a write), or nothing.
    radio_->ClearReceived();
    const BandBlock before = BandBlockIn(radio_->Memory());
    const CliRun restore = Cli({"restore", "2", "--port", "COM1", "--no-backup"});
    const BandBlock now = BandBlockIn(radio_->Memory());
    EXPECT_FALSE(std::equal(kPlantedBlock.begin(), kPlantedBlock.begin() + 7, now.begin()))
        << "exit " << restore.status;
    if (keeper == Keeper::History) {
      EXPECT_EQ(restore.status, 2) << restore.err.toStdString();
      EXPECT_EQ(now, before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SafetyNet, PlantedHeldFile,
    testing::Combine(
        testing::Values(
            PlantedCase{"ResultOk", [](QJsonObject& e) { e["result"] = "ok"; }, true},
            // Whatever result it names, it goes in as unverified.
            PlantedCase{"ResultOfNoKnownKind", [](QJsonObject& e) { e["result"] = "probably"; }, true},
            PlantedCase{"IdOfAnEntryKeptAlready", [](QJsonObject& e) { e["id"] = 1; }, true},
            PlantedCase{"KindRead",
                        [](QJsonObject& e) {
                          e = QJsonObject{{"adapter", ""},         {"block", HexOf(kPlantedBlock)},
                                          {"device", e["device"]}, {"id", 1},
                                          {"kind", "read"},        {"port", "COM1"},
                                          {"sent", kPlantedSent},  {"time", e["time"]}};
                        },
                        false},
            PlantedCase{"Malformed", {}, false, "{\"id\":1,\"kind\":\"write\",\"sent\":\"15160043440058\",\n"},
            PlantedCase{"TwoEntriesInOne",
                        {},
                        false,
                        "{\"before\":null,\"device\":\"\",\"edition\":null,\"id\":1,\"kind\":\"write\",\"port\":null,"
                        "\"result\":\"ok\",\"sent\":\"15160043440058\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n"
                        "{\"before\":null,\"device\":\"\",\"edition\":null,\"id\":2,\"kind\":\"write\",\"port\":null,"
                        "\"result\":\"ok\",\"sent\":\"15160043440058\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n"},
            PlantedCase{"BeforeIsNoBandBlock", [](QJsonObject& e) { e["before"] = "15160043440058"; }, false},
            PlantedCase{"AnotherUsers", [](QJsonObject& e) { e["result"] = "ok"; }, false, nullptr, true}),
        testing::Values(Keeper::History, Keeper::Write)),
    [](const testing::TestParamInfo<std::tuple<PlantedCase, Keeper>>& row) {
      return std::string(std::get<0>(row.param).name) +
             (std::get<1>(row.param) == Keeper::History ? "ByHistory" : "ByAWrite");
    });

// ---- Ids are never taken again.

// Two histories joined (ids 1 to 1000, then 1 to 500 again, more than the file's last block
// holds): a write's entries go above every id in the file, so that each can be restored.
TEST_F(SafetyNet, AWriteAfterAJoinedHistoryTakesIdsAboveEveryOne) {
  StartRadio(RadioWith(kOddRadio));
  ASSERT_TRUE(QDir().mkpath(stateHome_ + QStringLiteral("/PemaroSetBand")));
  ASSERT_TRUE(test_lines::AppendLines(HistoryPath(), 1, 1000));
  ASSERT_TRUE(test_lines::AppendLines(HistoryPath(), 1, 500));
  const CliRun write = Cli({"write", "--edition", "KB", "--port", "COM1"});
  ASSERT_EQ(write.status, 0) << write.err.toStdString();

  const History::Contents kept = Kept();
  ASSERT_EQ(kept.entries.size(), 1503u);
  const std::vector<HistoryEntry> added(kept.entries.end() - 3, kept.entries.end());
  EXPECT_EQ(added[0].id, 1001);
  EXPECT_EQ(added[1].id, 1002);
  EXPECT_EQ(added[2].id, 1003);
  for (const HistoryEntry& entry : added) EXPECT_TRUE(entry.damage.isEmpty()) << entry.damage.toStdString();
  ASSERT_EQ(added[1].kind, EntryKind::Write);
  ASSERT_EQ(added[1].before, kOddRadio);

  const CliRun restore = Cli({"restore", QString::number(added[1].id), "--port", "COM1", "--no-backup"});
  ASSERT_EQ(restore.status, 0) << restore.err.toStdString();
  const BandBlock now = BandBlockIn(radio_->Memory());
  EXPECT_TRUE(std::equal(kOddRadio.begin(), kOddRadio.begin() + 7, now.begin())) << "the block before the write";
  EXPECT_EQ(Kept().entries.back().id, 1005) << "the restore and its read-back go on from there";
}

}  // namespace
}  // namespace pemaro
