// Odd history and state files: what stands where the file should be (a FIFO, a device, a
// directory, a socket), and lines no entry may come from (ids out of range or not numbers, a line
// too long). Each gives a clear problem, nothing hangs (ctest's timeout would end a test that
// does), the other entries stay readable and the next id is right.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "history.h"
#include "history_test_lines.h"
#include "planted_files.h"
#include "port_memory.h"
#include "wire_trace.h"

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace pemaro {
namespace {

using test_lines::AppendLines;
using test_lines::AppendRaw;

// The id is left unset, since append() gives it. COM2 also lets a test tell this entry from the
// ones written straight into the file.
HistoryEntry ReadEntry() {
  HistoryEntry entry;
  entry.kind = EntryKind::Read;
  entry.port = QStringLiteral("COM2");
  entry.device = QStringLiteral("/dev/ttyUSB1");
  entry.block = test_lines::BlockFor(0);
  return entry;
}

// ---- What stands where the file should be.

struct OddFile {
  // It becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Puts the odd thing at `path`; false when this system cannot make it.
  std::function<bool(const QString& path)> make;
  const char* kind;  // as the problem names it
};

// GoogleTest finds this by its name and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const OddFile& odd, std::ostream* out) { *out << odd.name; }

#if defined(Q_OS_UNIX)
bool MakeSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  // sun_path is a short fixed array. The >= keeps one byte for the closing zero, which the zeroed
  // address already holds. A longer temporary path makes the row skip instead of fail.
  if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // It is bind() that makes the socket file. Nothing needs to listen on it.
  const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);  // the socket file stays
  return made;
}
#endif

// Both the history tests and the state file tests run over these rows. Outside Unix only the
// directory row is left.
const OddFile kOddFiles[] = {
#if defined(Q_OS_UNIX)
    {"Fifo", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, "(a FIFO)"},
    {"LinkToDevZero", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
     "(a link to a character device)"},
    {"LinkToFifo",
     [](const QString& path) {
       // The FIFO itself stands beside the path and only a link to it at the path, so the problem
       // has to name both the link and what it leads to.
       const QString fifo = path + QStringLiteral(".fifo");
       return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, path);
     },
     "(a link to a FIFO)"},
    {"Socket", MakeSocket, "(a socket)"},
#endif
    {"Directory", [](const QString& path) { return QDir().mkpath(path); }, "(a directory)"},
};

// Each test gets a fresh folder with one odd thing where history.jsonl belongs. The members are
// built in the order they are declared, and each needs the one before it: dir_, then path_, then
// history_.
class OddHistoryFile : public testing::TestWithParam<OddFile> {
 protected:
  void SetUp() override {
    // Only the parent folder is made, because make() must find nothing at path_ itself.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path_).absolutePath()));
    if (!GetParam().make(path_)) GTEST_SKIP() << "this system cannot make it here";
  }
  QTemporaryDir dir_;
  QString path_ = dir_.path() + QStringLiteral("/PemaroSetBand/history.jsonl");
  History history_{path_};
};

TEST_P(OddHistoryFile, IsRefusedWithItsReasonWhereverItIsRead) {
  // The warnings are compared by their beginning, so more text may follow the reason. append()
  // further down must give its problem word for word.
  const QString expected = path_ + QStringLiteral(" is not a regular file ") + QLatin1String(GetParam().kind);

  const History::Contents all = history_.read();
  EXPECT_TRUE(all.entries.empty());
  ASSERT_EQ(all.warnings.size(), 1);
  EXPECT_TRUE(all.warnings[0].startsWith(expected)) << all.warnings[0].toStdString();

  const History::Page newest = history_.newest(50);
  EXPECT_TRUE(newest.entries.empty());
  EXPECT_FALSE(newest.more);
  // Without this flag a caller would see no entries and more set to false, just as for a history
  // that has none yet.
  EXPECT_TRUE(newest.unreadable) << "taken for an empty history";
  ASSERT_EQ(newest.warnings.size(), 1);
  EXPECT_TRUE(newest.warnings[0].startsWith(expected)) << newest.warnings[0].toStdString();

  QStringList warnings;
  EXPECT_EQ(history_.find(1, warnings), std::nullopt);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].startsWith(expected)) << warnings[0].toStdString();

  HistoryCursor cursor(path_);
  const History::Page page = cursor.older(200);
  EXPECT_TRUE(page.entries.empty());
  EXPECT_EQ(page.warnings.size(), 1);
  EXPECT_TRUE(page.unreadable);
  // A refused file also counts as read to its start. Otherwise a loop that asks for older pages
  // until atStart() would not end.
  EXPECT_TRUE(cursor.atStart());
}

TEST_P(OddHistoryFile, AppendingIsRefusedWithItsReason) {
  HistoryEntry entry = ReadEntry();
  const QString problem = history_.append(entry);
  EXPECT_EQ(problem, QStringLiteral("the history cannot be kept: ") + path_ +
                         QStringLiteral(" is not a regular file ") + QLatin1String(GetParam().kind));
  // The check made beforehand must give the same text as the append itself, so that a write is not
  // begun whose entry would then be refused.
  EXPECT_EQ(history_.checkWritable(), problem) << "the check before a write refuses it alike";
  // isFile() follows links and is false for each thing in the table, so true would mean that a
  // regular file had taken its place.
  EXPECT_FALSE(QFileInfo(path_).isFile()) << "what stood there still does";
}

INSTANTIATE_TEST_SUITE_P(History, OddHistoryFile, testing::ValuesIn(kOddFiles),
                         [](const testing::TestParamInfo<OddFile>& test) { return std::string(test.param.name); });

// The same odd things, now in place of state.ini. It stands directly in the temporary folder, so
// no parent needs making.
class OddStateFile : public testing::TestWithParam<OddFile> {
 protected:
  void SetUp() override {
    if (!GetParam().make(state_)) GTEST_SKIP() << "this system cannot make it here";
  }
  QTemporaryDir dir_;
  QString state_ = dir_.path() + QStringLiteral("/state.ini");
};

TEST_P(OddStateFile, TheRememberedPortIsNeitherReadNorWritten) {
  const QString& state = state_;
  QString problem;
  // Port 1 is in the naming given here, so the missing answer comes from the file and not from an
  // unknown port.
  EXPECT_EQ(rememberedPort(PortNaming({{1, "/dev/null"}}), state, &problem), std::nullopt);
  EXPECT_TRUE(problem.contains(state + QStringLiteral(" is not a regular file ") + QLatin1String(GetParam().kind)))
      << problem.toStdString();
  EXPECT_EQ(rememberedPort(PortNaming({{1, "/dev/null"}}), state), std::nullopt) << "the problem may go unasked";

  EXPECT_EQ(rememberPort(1, state), QStringLiteral("the port in use cannot be remembered: ") + state +
                                        QStringLiteral(" is not a regular file ") + QLatin1String(GetParam().kind));
  EXPECT_FALSE(QFileInfo(state).isFile()) << "what stood there still does";
}

TEST_P(OddStateFile, TheBlockFolderIsNeitherReadNorWritten) {
  // There is no way to ask for the problem here: a refused file reads as no folder remembered.
  // Only writing tells the reason.
  EXPECT_EQ(rememberedBlockFolder(state_), QString());
  EXPECT_EQ(rememberBlockFolder(dir_.path(), state_),
            QStringLiteral("the folder of block files cannot be remembered: ") + state_ +
                QStringLiteral(" is not a regular file ") + QLatin1String(GetParam().kind));
  EXPECT_FALSE(QFileInfo(state_).isFile()) << "what stood there still does";
}

INSTANTIATE_TEST_SUITE_P(PortMemory, OddStateFile, testing::ValuesIn(kOddFiles),
                         [](const testing::TestParamInfo<OddFile>& test) { return std::string(test.param.name); });

TEST(PortMemory, AStateFileTooLargeToBeOursIsNeitherReadNorWritten) {
  QTemporaryDir dir;
  const QString state = dir.path() + QStringLiteral("/state.ini");
  // 7 + 71,680 + 1 bytes, over the 65,536 allowed. A port setting stands on the first line, so a
  // reader that stopped after some bytes could still answer 1. The size must be judged before any
  // of it is used.
  ASSERT_TRUE(AppendRaw(state, "Port=1\n" + QByteArray(70 * 1024, '#') + '\n'));
  QString problem;
  EXPECT_EQ(rememberedPort(PortNaming({{1, "/dev/null"}}), state, &problem), std::nullopt);
  EXPECT_TRUE(problem.contains("is over 64 KiB")) << problem.toStdString();
  // Writing is refused too, so a large file that may belong to something else is not replaced.
  EXPECT_TRUE(rememberPort(1, state).contains("is over 64 KiB"));
}

// ---- What someone else planted in the state folder: a link where a file or held/ belongs,
// a FIFO, another user's file. Refused with the path, and nothing outside is written or made.

using test_support::Outside;
using test_support::Plant;

// A whole write entry for Hold() to put aside, as a program does before the outcome of its write
// is known.
HistoryEntry WriteEntry() {
  HistoryEntry entry;
  entry.kind = EntryKind::Write;
  entry.port = QStringLiteral("COM2");
  entry.device = QStringLiteral("/dev/ttyUSB1");
  entry.sent = Bytes{0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'};
  entry.result = WriteRecord::Unverified;
  return entry;
}

// A gone program's held write, whose marker the rows may plant.
constexpr char kHeldEntry[] = "held/write-1-x.json";

// What touches the planted file, given the state folder; the problem it gives, empty for none.
using Act = QString (*)(const QString& folder);

// This and the functions after it give different calls one shape, so that a table row can name
// one. The entry with its id is thrown away; only the problem counts.
QString Append(const QString& folder) {
  HistoryEntry entry = ReadEntry();
  return History(folder + QStringLiteral("/history.jsonl")).append(entry);
}
QString CheckWritable(const QString& folder) {
  return History(folder + QStringLiteral("/history.jsonl")).checkWritable();
}
QString List(const QString& folder) {
  const History::Page page = History(folder + QStringLiteral("/history.jsonl")).newest(50);
  // Warnings count as a problem only when the whole file was refused. Damaged lines in a readable
  // file also give warnings, but they are no refusal.
  return page.unreadable ? page.warnings.join(QLatin1Char('\n')) : QString();
}
QString Hold(const QString& folder) {
  // hold() is only asked whether it held the write, so this text is made up here and names no
  // path. The row that uses it therefore sets named to false.
  return History(folder + QStringLiteral("/history.jsonl")).hold(WriteEntry()) ? QString() : QStringLiteral("not held");
}
QString KeepOrphans(const QString& folder) { return History(folder + QStringLiteral("/history.jsonl")).keepOrphans(); }
QString RememberPort(const QString& folder) { return rememberPort(1, folder + QStringLiteral("/state.ini")); }
QString RememberedPort(const QString& folder) {
  QString problem;
  // The port returned is dropped, since a refusal shows in the problem alone.
  rememberedPort(PortNaming({{1, "/dev/null"}}), folder + QStringLiteral("/state.ini"), &problem);
  return problem;
}
QString Trace(const QString& folder) { return traceToFile(folder + QStringLiteral("/trace.log")); }

// One row plants one thing at one place and makes one call. The last two fields have defaults, so
// a row that wants heldEntry must also spell out named.
struct PlantedCase {
  const char* name;
  const char* file;  // in the state folder
  Plant plant;
  Act act;
  bool named = true;       // the problem names the file
  bool heldEntry = false;  // a gone program's held write is there too
};

void PrintTo(const PlantedCase& row, std::ostream* out) { *out << row.name; }

// The same place comes up with several calls, because reading, checking, appending and keeping
// orphans each open it on their own and each must refuse it.
const PlantedCase kPlanted[] = {
    {"HistoryLinkToFileAppend", "history.jsonl", Plant::LinkToFile, Append},
    {"HistoryLinkToFileCheck", "history.jsonl", Plant::LinkToFile, CheckWritable},
    {"HistoryLinkToFileList", "history.jsonl", Plant::LinkToFile, List},
    {"HistoryLinkToMissingAppend", "history.jsonl", Plant::LinkToMissing, Append},
    {"HistoryLinkToMissingCheck", "history.jsonl", Plant::LinkToMissing, CheckWritable},
    {"HistoryOthersAppend", "history.jsonl", Plant::OthersFile, Append},
    {"HistoryOthersList", "history.jsonl", Plant::OthersFile, List},
    {"HistoryHardLinkAppend", "history.jsonl", Plant::HardLink, Append},
    {"HistoryHardLinkCheck", "history.jsonl", Plant::HardLink, CheckWritable},
    {"HeldLinkToFolderCheck", "held", Plant::LinkToFolder, CheckWritable},
    {"HeldLinkToFolderHold", "held", Plant::LinkToFolder, Hold, false},
    {"HeldLinkToFolderKeep", "held", Plant::LinkToFolder, KeepOrphans},
    {"HeldEntryLinkToFile", kHeldEntry, Plant::LinkToFile, KeepOrphans},
    {"HeldEntryOthers", kHeldEntry, Plant::OthersFile, KeepOrphans},
    {"HeldMarkerLinkToFile", "held/write-1-x.json.at", Plant::LinkToFile, KeepOrphans, true, true},
    {"HeldMarkerLinkToMissing", "held/write-1-x.json.at", Plant::LinkToMissing, KeepOrphans, true, true},
    // A lock that is no file of ours hides no running program: the held write is not passed over
    // in silence.
    {"HeldLockLinkToFile", "held/write-1-x.lock", Plant::LinkToFile, KeepOrphans, true, true},
    {"HeldLockFifo", "held/write-1-x.lock", Plant::Fifo, KeepOrphans, true, true},
    {"HeldLockOthers", "held/write-1-x.lock", Plant::OthersFile, KeepOrphans, true, true},
    {"StateLinkToFileRemember", "state.ini", Plant::LinkToFile, RememberPort},
    {"StateLinkToFileRead", "state.ini", Plant::LinkToFile, RememberedPort},
    {"StateLinkToMissingRemember", "state.ini", Plant::LinkToMissing, RememberPort},
    {"StateOthersRemember", "state.ini", Plant::OthersFile, RememberPort},
    {"TraceLinkToFile", "trace.log", Plant::LinkToFile, Trace},
    {"TraceLinkToMissing", "trace.log", Plant::LinkToMissing, Trace},
    {"TraceFifo", "trace.log", Plant::Fifo, Trace},  // a hang here is the fault; ctest's timeout ends it
    {"TraceOthers", "trace.log", Plant::OthersFile, Trace},
};

// outside_ holds what the links lead to and stands apart from the state folder, so that anything
// written through a link shows there. planted_ is built from folder_, and folder_ from dir_, so
// their order must stay.
class PlantedStateFile : public testing::TestWithParam<PlantedCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(folder_));
    if (GetParam().heldEntry) {
      ASSERT_TRUE(QDir().mkpath(folder_ + QStringLiteral("/held")));
      ASSERT_TRUE(AppendRaw(folder_ + QLatin1Char('/') + kHeldEntry, test_lines::Line(2)));
    }
    if (!test_support::PlantAt(planted_, GetParam().plant, outside_))
      GTEST_SKIP() << "cannot be planted here (another user's file needs root)";
  }
  Outside outside_;
  QTemporaryDir dir_;
  QString folder_ = dir_.path() + QStringLiteral("/PemaroSetBand");
  QString planted_ = folder_ + QLatin1Char('/') + QLatin1String(GetParam().file);
};

TEST_P(PlantedStateFile, IsRefusedWithItsPathAndNothingOutsideIsTouched) {
  // The call is made once and everything after it looks at what it left behind. An empty problem
  // would mean that the planted thing was accepted.
  const QString problem = GetParam().act(folder_);
  EXPECT_FALSE(problem.isEmpty()) << "taken as the program's own";
  if (GetParam().named) {
    EXPECT_TRUE(problem.contains(planted_)) << problem.toStdString();
  }
  // This covers both kinds of link: a target that was there must keep its content, and a missing
  // one must not have been made.
  EXPECT_TRUE(outside_.Untouched()) << "written or made through the link";
  if (GetParam().plant == Plant::OthersFile) {
    EXPECT_EQ(Outside::BytesOf(planted_), Outside::kBytes) << "another user's file was written";
  } else if (GetParam().plant == Plant::HardLink) {
    EXPECT_EQ(QFileInfo(planted_).size(), QFileInfo(outside_.file).size()) << "written through the second name";
  } else if (GetParam().plant != Plant::Fifo) {
    // Refusing must not mean replacing: the link still stands where it was planted. A FIFO is left
    // out because it is no link and has no content to compare.
    EXPECT_TRUE(QFileInfo(planted_).isSymLink()) << "the link was replaced";
  }
  if (GetParam().heldEntry) {
    // The held write must neither vanish nor be changed, byte for byte. It must not have been
    // moved into the history either, as the next check shows.
    EXPECT_EQ(Outside::BytesOf(folder_ + QLatin1Char('/') + kHeldEntry), test_lines::Line(2))
        << "the held write whose marker cannot be trusted stays";
    EXPECT_TRUE(History(folder_ + QStringLiteral("/history.jsonl")).read().entries.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(StateFolder, PlantedStateFile, testing::ValuesIn(kPlanted),
                         [](const testing::TestParamInfo<PlantedCase>& test) { return std::string(test.param.name); });

// A history others may write (made by hand, or under a loose umask) is made the user's alone
// when it is next opened: another user cannot add a forged entry after it.
TEST(StateFolder, AHistoryOthersMayWriteIsMadeTheUsersAlone) {
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/PemaroSetBand");
  const QString path = folder + QStringLiteral("/history.jsonl");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(AppendRaw(path, test_lines::Line(1)));
  // chmod() is not narrowed by the umask, so the file really is writable by all before the append,
  // whatever the umask of the test run.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
  HistoryEntry read = ReadEntry();
  ASSERT_EQ(History(path).append(read), QString());
  // The word struct is needed because a function named stat hides the type of that name.
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  // The mask drops the file type and keeps the permission bits. From 0666 to 0644 only the write
  // bits of group and others go; reading stays allowed.
  EXPECT_EQ(after.st_mode & 0777, 0644u) << std::oct << (after.st_mode & 0777);
}

// The folder itself: another user may put anything in a file's place where they may write, and
// nothing in a sticky folder they do not own. Refused naming the folder; nothing is made there.
struct FolderCase {
  const char* name;
  mode_t mode;
  // Only root may give a folder away, so such a row is skipped for other users.
  bool others;  // owned by another user (root only)
  bool refused;
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

// It adds nothing to its base, but TEST_P needs a class of this name to tie the rows to.
class StateFolderItself : public testing::TestWithParam<FolderCase> {};

TEST_P(StateFolderItself, IsRefusedWhereAnotherUserMayWriteIt) {
  const FolderCase& row = GetParam();
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/PemaroSetBand");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The mode is set on its own, since mkpath() makes the folder under the umask, which could take
  // away the very bits the row is about.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), row.mode), 0);
  if (row.others) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), test_support::kNobody, test_support::kNobody), 0);
  }
  // The calls share the folder, so in an accepted row the later ones find the history that Append
  // made. In a refused row none of the three may leave anything for the check at the end.
  for (const Act act : {Append, CheckWritable, RememberPort}) {
    const QString problem = act(folder);
    if (row.refused) {
      EXPECT_TRUE(problem.contains(folder)) << problem.toStdString();
    } else {
      EXPECT_EQ(problem, QString());
    }
  }
  if (row.refused) {
    // Hidden is asked for as well, so that a file whose name begins with a dot would not go
    // unseen.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

INSTANTIATE_TEST_SUITE_P(StateFolder, StateFolderItself,
                         testing::Values(FolderCase{"GroupWritable", 0770, false, true},
                                         FolderCase{"OthersWritable", 0777, false, true},
                                         FolderCase{"StickyOthersWritable", 01777, false, false},
                                         FolderCase{"OwnedByAnother", 0700, true, true}),
                         [](const testing::TestParamInfo<FolderCase>& test) { return std::string(test.param.name); });

// ---- Lines no entry may come from.

struct OddLine {
  const char* name;
  QByteArray line;
  const char* reason;  // what the warning says of it
};

void PrintTo(const OddLine& odd, std::ostream* out) { *out << odd.name; }

// A whole read entry but for its id.
QByteArray ReadWithId(const QByteArray& id) {
  // The id is pasted in as it stands, not as a number, so a row can pass null, quoted text or even
  // a second key: 3,"id":3 gives a line with two ids.
  return "{\"adapter\":\"\",\"block\":\"14144842450054000000000000000000\",\"device\":\"/dev/ttyUSB0\",\"id\":" + id +
         ",\"kind\":\"read\",\"port\":\"COM1\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n";
}

// The limit is 2^53 - 1. Up to there a double holds each whole number apart from its neighbours,
// while 2^53 + 1 read as a double turns into 2^53, so two ids would become one.
const char kIdOutOfRange[] = "its id is not a whole number from 1 to 9007199254740991";

// The rows with a bad id are whole entries in all but the id, except NoId. OverLongLine is
// well-formed with a good id of 3, so its length alone must rule it out. 1e300 fits a double but
// no 64-bit integer, so the range has to be checked before converting.
const OddLine kOddLines[] = {
    {"HugeId", ReadWithId("123456789012345678901234567890"), kIdOutOfRange},
    {"HugeExponentId", ReadWithId("1e300"), kIdOutOfRange},
    {"IdTwoToThe63", ReadWithId("9223372036854775808"), kIdOutOfRange},
    {"IdTwoToThe63Less1", ReadWithId("9223372036854775807"), kIdOutOfRange},
    {"IdTwoToThe53", ReadWithId("9007199254740992"), kIdOutOfRange},
    {"IdTwoToThe53Plus1", ReadWithId("9007199254740993"), kIdOutOfRange},
    {"NegativeId", ReadWithId("-5"), kIdOutOfRange},
    {"ZeroId", ReadWithId("0"), kIdOutOfRange},
    {"FractionalId", ReadWithId("2.5"), kIdOutOfRange},
    {"TextId", ReadWithId("\"7\""), kIdOutOfRange},
    {"NonNumericId", ReadWithId("\"seven\""), kIdOutOfRange},
    {"NullId", ReadWithId("null"), kIdOutOfRange},
    {"NoId", "{\"kind\":\"read\"}\n", kIdOutOfRange},
    {"OverLongLine",
     "{\"adapter\":\"" + QByteArray(70 * 1024, 'x') +
         "\",\"block\":\"14144842450054000000000000000000\",\"device\":\"/dev/ttyUSB0\",\"id\":3,\"kind\":\"read\","
         "\"port\":\"COM1\",\"time\":\"2026-01-01T00:00:00.000Z\"}\n",
     "longer than 64 KiB"},
    {"OverLongLineWithoutNewline", QByteArray(200 * 1024, '{'), "longer than 64 KiB"},
    {"NotJson", "\x01\x02 not json\n", "not a JSON object"},
    // QJsonDocument would keep one of the two without a word.
    {"AKeyGivenTwice", ReadWithId("3,\"id\":3"), "the key \"id\" is given twice"},
    {"NoTime", "{\"id\":3,\"kind\":\"read\",\"block\":\"14144842450054000000000000000000\"}\n",
     "a field is missing or malformed"},
};

// Write() puts entries 1 to 4 and one odd line into a fresh file. Each test calls it first, as the
// file does not exist before.
class OddLineInHistory : public testing::TestWithParam<OddLine> {
 protected:
  QTemporaryDir dir_;
  QString path_ = dir_.path() + QStringLiteral("/history.jsonl");
  History history_{path_};

  // Entries 1 and 2, the odd line as line 3, entries 3 and 4; or the odd line last.
  void Write(bool oddLast) {
    ASSERT_TRUE(AppendLines(path_, 1, 2));
    if (!oddLast) {
      QByteArray line = GetParam().line;
      // One row ends without a newline. In the middle of the file it would swallow entry 3, so the
      // newline is added here.
      if (!line.endsWith('\n')) line += '\n';
      ASSERT_TRUE(AppendRaw(path_, line));
      ASSERT_TRUE(AppendLines(path_, 3, 4));
    } else {
      ASSERT_TRUE(AppendLines(path_, 3, 4));
      // Here the line stays as it is, newline or not, so the append that follows has to cope with
      // an unfinished last line.
      ASSERT_TRUE(AppendRaw(path_, GetParam().line));
    }
  }

  void ExpectOneWarning(const QStringList& warnings, int line) {
    // Exactly one warning: the odd line must be told once, and the whole lines around it not at
    // all.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_EQ(
        warnings[0],
        QStringLiteral("%1: line %2 is damaged (%3) and was skipped").arg(path_).arg(line).arg(GetParam().reason));
  }
};

TEST_P(OddLineInHistory, CostsOnlyItselfInTheMiddle) {
  Write(false);
  const History::Contents all = history_.read();
  ASSERT_EQ(all.entries.size(), 4u);
  // Several odd lines carry the id 3 themselves. The real entry 3 on the line after must still be
  // the one that is read.
  for (qint64 id = 1; id <= 4; ++id) EXPECT_EQ(all.entries[static_cast<std::size_t>(id - 1)].id, id);
  ExpectOneWarning(all.warnings, 3);

  const History::Page newest = history_.newest(50);
  ASSERT_EQ(newest.entries.size(), 4u);
  EXPECT_EQ(newest.entries.front().id, 4);
  EXPECT_EQ(newest.entries.back().id, 1);
  // newest() gives the newest entry first, yet the line number it tells must still be counted from
  // the start of the file.
  ExpectOneWarning(newest.warnings, 3);

  QStringList warnings;
  const auto first = history_.find(1, warnings);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->block, test_lines::BlockFor(1));

  HistoryEntry next = ReadEntry();
  ASSERT_EQ(history_.append(next), QString());
  // 4 is the largest valid id. Taking the id of an odd line such as 9007199254740992 into account
  // would use up the ids at once.
  EXPECT_EQ(next.id, 5);
  EXPECT_EQ(history_.read().entries.size(), 5u);
}

TEST_P(OddLineInHistory, CostsOnlyItselfAtTheEndAndTheNextIdGoesOnFromTheLargestValidOne) {
  Write(true);
  const History::Page newest = history_.newest(50);
  ASSERT_EQ(newest.entries.size(), 4u);
  EXPECT_EQ(newest.entries.front().id, 4);
  ExpectOneWarning(newest.warnings, 5);

  HistoryEntry next = ReadEntry();
  ASSERT_EQ(history_.append(next), QString());
  EXPECT_EQ(next.id, 5) << "the odd line's id is no id";
  const History::Contents all = history_.read();
  ASSERT_EQ(all.entries.size(), 5u);
  EXPECT_EQ(all.entries.back().id, 5);
  EXPECT_EQ(all.entries.back().port, "COM2");
  ExpectOneWarning(all.warnings, 5);
  QStringList warnings;
  ASSERT_TRUE(history_.find(5, warnings));
}

INSTANTIATE_TEST_SUITE_P(History, OddLineInHistory, testing::ValuesIn(kOddLines),
                         [](const testing::TestParamInfo<OddLine>& test) { return std::string(test.param.name); });

TEST(HistoryIds, TheLargestSafeIdIsAnIdAndTheOneAfterItIsNeverGiven) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/history.jsonl");
  History history(path);
  // The file starts one below the limit, so that one append reaches 9007199254740991 exactly and
  // the next has no id left to take.
  ASSERT_TRUE(AppendRaw(path, ReadWithId("9007199254740990")));
  HistoryEntry last = ReadEntry();
  ASSERT_EQ(history.append(last), QString());
  EXPECT_EQ(last.id, qint64{9007199254740991});

  // The bytes are taken after the last append that may succeed and before the one that must fail,
  // and compared whole, so even a stray newline would show.
  const QByteArray before = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  HistoryEntry beyond = ReadEntry();
  const QString problem = history.append(beyond);
  EXPECT_TRUE(problem.contains("has used up its ids")) << problem.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before) << "nothing was written";

  const History::Contents all = history.read();
  // The largest id must also read back without a warning: what append() gives, read() must accept.
  EXPECT_TRUE(all.warnings.isEmpty());
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_EQ(all.entries.back().id, qint64{9007199254740991});
}

TEST(HistoryIds, ALongRunOfDamageAtTheEndIsReadPastForTheNextId) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/history.jsonl");
  ASSERT_TRUE(AppendLines(path, 1, 10));
  // Far more than one block of damage, and a line too long among it.
  ASSERT_TRUE(AppendLines(path, 1, 3000, [](qint64) { return QByteArray("garbage that is no entry at all\n"); }));
  // Longer than the 64 KiB allowed for a line, and it stands between two runs of short damaged
  // lines. The search for the last id has to pass it and go on.
  ASSERT_TRUE(AppendRaw(path, QByteArray(100 * 1024, 'x') + '\n'));
  ASSERT_TRUE(AppendLines(path, 1, 3000, [](qint64) { return QByteArray("{\"id\": -1}\n"); }));
  History history(path);
  HistoryEntry next = ReadEntry();
  ASSERT_EQ(history.append(next), QString());
  // The file has 10 + 3000 + 1 + 3000 = 6011 lines, and only the first ten are entries. The id -1
  // in the last run is out of range and must not be counted on from.
  EXPECT_EQ(next.id, 11);
  const History::Page newest = history.newest(2);
  ASSERT_EQ(newest.entries.size(), 2u);
  EXPECT_EQ(newest.entries[0].id, 11);
  EXPECT_EQ(newest.entries[1].id, 10);
  // The five damaged lines met first are told, and the other 5996 counted.
  ASSERT_EQ(newest.warnings.size(), 6);
  // The five are told in the order of the file, so the lowest, 6007, comes first although it was
  // met last.
  EXPECT_TRUE(newest.warnings[0].contains("line 6007 is damaged")) << newest.warnings[0].toStdString();
  EXPECT_TRUE(
      newest.warnings[5].endsWith(": 5996 more damaged lines, from line 11 to line 6006, are not told one by one"))
      << newest.warnings[5].toStdString();
  // Entries 1 to 9 are still older than this page.
  EXPECT_TRUE(newest.more);
}

}  // namespace
}  // namespace pemaro
