// The index of ids beside the history is a cache: a hand edit of the history after it was made,
// or damage to the index itself, never gives a wrong entry or lets an id two lines hold through.
// Judged by what `export ID -` prints (or refuses), and by the history file staying as it was.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_sync.h"
#include "history.h"
#include "history_index.h"
#include "history_test_lines.h"
#include "state_folder.h"

namespace pemaro {
namespace {

using test_lines::BlockFor;
using test_lines::Hex;
using test_lines::Line;

constexpr qint64 kEntries = 600;

// What `export ID -` must do: print entry `block`'s limits, refuse the id as held twice, or say
// that no entry has it.
struct Expect {
  qint64 id;
  enum { Block, HeldTwice, NoEntry } what;
  qint64 block = 0;
};

class HistoryIndex : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(dir_.path() + QStringLiteral("/state/PemaroSetBand")));
    ASSERT_TRUE(test_lines::AppendLines(HistoryPath(), 1, kEntries));
  }

  QString HistoryPath() const { return dir_.path() + QStringLiteral("/state/PemaroSetBand/history.jsonl"); }
  QString IndexPath() const { return HistoryPath() + QStringLiteral(".ids"); }

  struct Run {
    int status = -1;
    QByteArray out, err;
  };
  Run Export(qint64 id) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir_.path() + QStringLiteral("/state"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_CLI), {QStringLiteral("export"), QString::number(id), QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(40000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
  }

  static ino_t InodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
  }

  // Makes the index by a lookup and waits until a lookup takes it as it is (an index made in the
  // very tick of the history's last change is made again by the next lookup): after that, only a
  // change to the history or to the index can send a lookup past it.
  void MakeTrustedIndex() {
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (;;) {
      ASSERT_EQ(Export(1).status, 0);
      const ino_t made = InodeOf(IndexPath());
      ASSERT_NE(made, 0u) << "a lookup leaves an index beside the history";
      ASSERT_EQ(Export(1).status, 0);
      if (InodeOf(IndexPath()) == made) return;
      ASSERT_LT(QDateTime::currentMSecsSinceEpoch() - start, 10000) << "the index is made anew by every lookup";
    }
  }

  void ExpectAnswers(const std::vector<Expect>& expects) const {
    for (const Expect& expect : expects) {
      SCOPED_TRACE(testing::Message() << "export " << expect.id);
      const Run run = Export(expect.id);
      switch (expect.what) {
        case Expect::Block:
          EXPECT_EQ(run.status, 0) << run.err.toStdString();
          EXPECT_TRUE(run.out.contains(Hex(BlockFor(expect.block)))) << run.out.toStdString();
          break;
        case Expect::HeldTwice:
          EXPECT_EQ(run.status, 2);
          EXPECT_TRUE(run.err.contains("hold id " + QByteArray::number(expect.id) + " alike")) << run.err.toStdString();
          EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
          break;
        case Expect::NoEntry:
          EXPECT_NE(run.status, 0);
          EXPECT_TRUE(run.err.contains(QByteArray::number(expect.id) + " is no entry of the history"))
              << run.err.toStdString();
          EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
          break;
      }
    }
  }

  // Appends read entries as a transfer does (in one group when more than one), entry i with
  // BlockFor(blocks[i]); their ids.
  std::vector<qint64> AppendReads(const std::vector<qint64>& blocks) const {
    std::vector<HistoryEntry> entries;
    for (const qint64 block : blocks) {
      HistoryEntry entry;
      entry.kind = EntryKind::Read;
      entry.port = QStringLiteral("COM3");
      entry.device = QStringLiteral("/dev/ttyUSB0");
      entry.block = BlockFor(block);
      entries.push_back(entry);
    }
    const QString problem = History(HistoryPath()).append(entries, nullptr);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    std::vector<qint64> ids;
    for (const HistoryEntry& entry : entries) ids.push_back(entry.id);
    return ids;
  }

  QByteArray HistoryBytes() const {
    QFile file(HistoryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
};

// The start of entry `id`'s line in a history of Line(1..kEntries).
qint64 StartOf(qint64 id) {
  qint64 start = 0;
  for (qint64 before = 1; before < id; ++before) start += Line(before).size();
  return start;
}

struct HandEdit {
  const char* name;
  // Changes the history file in place, as an editor or a script might.
  std::function<void(QFile&)> edit;
  std::vector<Expect> expects;
};
void PrintTo(const HandEdit& edit, std::ostream* out) { *out << edit.name; }

class HandEditedHistory : public HistoryIndex, public testing::WithParamInterface<HandEdit> {};

TEST_P(HandEditedHistory, NeverGivesAWrongEntry) {
  MakeTrustedIndex();
  {
    QFile file(HistoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    GetParam().edit(file);
  }
  const QByteArray edited = HistoryBytes();
  ExpectAnswers(GetParam().expects);
  // Asked again, from the index the first lookups made anew.
  ExpectAnswers(GetParam().expects);
  EXPECT_EQ(HistoryBytes(), edited) << "a lookup never rewrites the history";
}

// Everything from entry `id` on, replaced by `rest`.
void ReplaceFrom(QFile& file, qint64 id, const QByteArray& rest) {
  ASSERT_TRUE(file.resize(StartOf(id)));
  ASSERT_TRUE(file.seek(StartOf(id)));
  ASSERT_EQ(file.write(rest), rest.size());
}

QByteArray Lines(qint64 first, qint64 last) {
  QByteArray lines;
  for (qint64 id = first; id <= last; ++id) lines += Line(id);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    History, HandEditedHistory,
    testing::Values(HandEdit{"ALineRemoved",
                             [](QFile& file) { ReplaceFrom(file, 300, Lines(301, kEntries)); },
                             {{300, Expect::NoEntry}, {301, Expect::Block, 301}, {kEntries, Expect::Block, kEntries}}},
                    HandEdit{"ALineChangedToHoldAnotherId",
                             [](QFile& file) { ReplaceFrom(file, 300, Line(301) + Lines(301, kEntries)); },
                             {{300, Expect::NoEntry}, {301, Expect::HeldTwice}, {302, Expect::Block, 302}}},
                    HandEdit{"AnIdDuplicatedAtTheEnd",
                             [](QFile& file) {
                               ASSERT_TRUE(file.seek(file.size()));
                               ASSERT_EQ(file.write(Line(5)), Line(5).size());
                             },
                             {{5, Expect::HeldTwice}, {6, Expect::Block, 6}, {kEntries, Expect::Block, kEntries}}},
                    // The same size as before, every line where it was: only the times tell the change.
                    HandEdit{"TruncatedAndRegrownToTheSameSizeWithAnIdHeldTwice",
                             [](QFile& file) {
                               QByteArray rest = Lines(300, kEntries);
                               rest.replace("\"id\":300,", "\"id\":2  ,");
                               ReplaceFrom(file, 300, rest);
                               ASSERT_EQ(file.size(), StartOf(kEntries + 1));
                             },
                             {{2, Expect::HeldTwice}, {300, Expect::NoEntry}, {301, Expect::Block, 301}}},
                    HandEdit{"TruncatedAndRegrownWithTwoEntriesSwapped",
                             [](QFile& file) { ReplaceFrom(file, 300, Line(301) + Line(300) + Lines(302, kEntries)); },
                             {{300, Expect::Block, 300}, {301, Expect::Block, 301}, {1, Expect::Block, 1}}}),
    [](const testing::TestParamInfo<HandEdit>& edit) { return std::string(edit.param.name); });

// The program's own appends carry the index along: the lookups after them take it as it is (a
// reading of every line would have put a new index in its place), and answer as the file does.
TEST_F(HistoryIndex, TheProgramsOwnAppendsKeepTheIndex) {
  MakeTrustedIndex();
  const ino_t made = InodeOf(IndexPath());
  // One entry, then two in one group at once after it (most likely in the same tick of the clock).
  EXPECT_EQ(AppendReads({7001}), std::vector<qint64>{kEntries + 1});
  EXPECT_EQ(AppendReads({7002, 7003}), (std::vector<qint64>{kEntries + 2, kEntries + 3}));
  ExpectAnswers({{kEntries + 1, Expect::Block, 7001},
                 {kEntries + 3, Expect::Block, 7003},
                 {kEntries + 2, Expect::Block, 7002},
                 {1, Expect::Block, 1},
                 {kEntries + 4, Expect::NoEntry}});
  EXPECT_EQ(InodeOf(IndexPath()), made) << "a lookup after the append read every line";
  // And so on, entry after entry, as a bench that writes radio after radio appends them.
  for (qint64 n = 4; n <= 6; ++n) EXPECT_EQ(AppendReads({7000 + n}), std::vector<qint64>{kEntries + n});
  ExpectAnswers({{kEntries + 6, Expect::Block, 7006}, {kEntries + 4, Expect::Block, 7004}});
  EXPECT_EQ(InodeOf(IndexPath()), made) << "a lookup after the appends read every line";
}

// A hand edit after the program's append, before the lookup: the index the append carried along
// is no longer the file's, every line is read, and the answers are the edited file's.
class HandEditedAfterAnAppend : public HistoryIndex, public testing::WithParamInterface<HandEdit> {};

TEST_P(HandEditedAfterAnAppend, IsReadWhole) {
  MakeTrustedIndex();
  ASSERT_EQ(AppendReads({7001, 7002}), (std::vector<qint64>{kEntries + 1, kEntries + 2}));
  const ino_t extended = InodeOf(IndexPath());
  {
    QFile file(HistoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    GetParam().edit(file);
  }
  const QByteArray edited = HistoryBytes();
  // A reading of every line puts a new index in place (made while the old one is still there,
  // it cannot have the old one's inode; a later one may).
  ExpectAnswers({GetParam().expects.front()});
  EXPECT_NE(InodeOf(IndexPath()), extended) << "the lookup took the index past the edit";
  ExpectAnswers(GetParam().expects);
  ExpectAnswers(GetParam().expects);
  EXPECT_EQ(HistoryBytes(), edited);
}

// Changes the first `text` from the file's offset `from` on to `by`, of the same length.
void ChangeFrom(QFile& file, qint64 from, const QByteArray& text, const QByteArray& by) {
  ASSERT_EQ(text.size(), by.size());
  ASSERT_TRUE(file.seek(0));
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.indexOf(text, from);
  ASSERT_GE(at, 0) << text.toStdString();
  bytes.replace(at, text.size(), by);
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    History, HandEditedAfterAnAppend,
    testing::Values(
        // Every line where it was, the size kept: only the times tell.
        HandEdit{"TheAppendedLineChangedToHoldAnOlderId",
                 [](QFile& file) { ChangeFrom(file, StartOf(kEntries + 1), "\"id\":601,", "\"id\":5  ,"); },
                 {{5, Expect::HeldTwice}, {kEntries + 1, Expect::NoEntry}, {kEntries + 2, Expect::Block, 7002}}},
        HandEdit{"AnOlderLineChangedToHoldTheAppendedId",
                 [](QFile& file) { ChangeFrom(file, StartOf(300), "\"id\":300,", "\"id\":602,"); },
                 {{kEntries + 2, Expect::HeldTwice}, {300, Expect::NoEntry}, {kEntries + 1, Expect::Block, 7001}}},
        HandEdit{"TheAppendedLinesTakenBackAndOneOfTheirsCopiedIn",
                 [](QFile& file) {
                   ASSERT_TRUE(file.seek(StartOf(kEntries + 1)));
                   const QByteArray appended = file.readAll();
                   const QByteArray second = appended.mid(appended.indexOf('\n') + 1);
                   ASSERT_TRUE(file.resize(StartOf(kEntries + 1)));
                   ASSERT_TRUE(file.seek(file.size()));
                   ASSERT_EQ(file.write(second), second.size());
                 },
                 {{kEntries + 1, Expect::NoEntry}, {kEntries + 2, Expect::Block, 7002}, {1, Expect::Block, 1}}}),
    [](const testing::TestParamInfo<HandEdit>& edit) { return std::string(edit.param.name); });

// A hand edit before the program's append: the index, no longer the file's, is not carried along.
TEST_F(HistoryIndex, AHandEditBeforeAnAppendIsNotCarriedAlong) {
  MakeTrustedIndex();
  {
    QFile file(HistoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ChangeFrom(file, StartOf(300), "\"id\":300,", "\"id\":5  ,");
  }
  ASSERT_EQ(AppendReads({7001, 7002}), (std::vector<qint64>{kEntries + 1, kEntries + 2}));
  ExpectAnswers({{5, Expect::HeldTwice}, {300, Expect::NoEntry}, {kEntries + 1, Expect::Block, 7001}});
}

// Changes line 300 in place to hold id 5 (the size kept): a few bytes written at once.
void GiveLine300Id5(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(StartOf(300) + Line(300).indexOf("\"id\":300,")));
  ASSERT_EQ(file.write("\"id\":5  ,"), 9);
}

// A hand edit while the append waits for the disk (after its lines were written, before the
// index follows them): the index is not carried along past it.
TEST_F(HistoryIndex, AHandEditWhileTheAppendWaitsForTheDiskIsNotCarriedAlong) {
  MakeTrustedIndex();
  const QString path = HistoryPath();
  int syncs = 0;
  replaceDiskSyncForTests([path, &syncs](QFile&) {
    ++syncs;  // the history's own, the only one an append of a read waits for
    // Past the tick of the append's write, as a slow disk would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    GiveLine300Id5(path);
    return true;
  });
  const std::vector<qint64> ids = AppendReads({7001});
  replaceDiskSyncForTests({});
  ASSERT_EQ(ids, std::vector<qint64>{kEntries + 1});
  ASSERT_EQ(syncs, 1);
  ExpectAnswers({{5, Expect::HeldTwice}, {300, Expect::NoEntry}, {kEntries + 1, Expect::Block, 7001}});
}

// The append's line as a hand changed it in the very tick of the append, which times cannot
// tell (stood in for here: the line written as changed, then the index carried along as the
// append does, its time set back into that tick). The index is trusted only while the appended
// line stands as it has it.
struct SameTick {
  const char* name;
  QByteArray line;  // what the file holds where the append's line 601 went
  std::vector<Expect> expects;
  bool trusted;
};
void PrintTo(const SameTick& same, std::ostream* out) { *out << same.name; }

class InTheTickOfTheAppend : public HistoryIndex, public testing::WithParamInterface<SameTick> {};

TEST_P(InTheTickOfTheAppend, TheAppendedLinesMustStand) {
  MakeTrustedIndex();
  QFile history(HistoryPath());
  ASSERT_TRUE(history.open(QIODevice::ReadOnly));
  const history_index::Stamp before = history_index::stampOf(history);
  ASSERT_TRUE(test_lines::AppendRaw(HistoryPath(), GetParam().line));
  const history_index::Stamp written = history_index::stampOf(history);
  QString problem;
  const auto folder = StateFolder::open(QFileInfo(HistoryPath()).absolutePath(), false, problem);
  ASSERT_TRUE(folder) << problem.toStdString();
  history_index::followAppend(history, *folder, HistoryPath(), before, written, {{kEntries + 1, before.size}});
  {
    QFile index(IndexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    ASSERT_TRUE(index.setFileTime(QDateTime::fromMSecsSinceEpoch(written.changed), QFileDevice::FileModificationTime));
  }
  const ino_t extended = InodeOf(IndexPath());
  ExpectAnswers({GetParam().expects.front()});
  EXPECT_EQ(InodeOf(IndexPath()) == extended, GetParam().trusted);
  ExpectAnswers(GetParam().expects);
}

INSTANTIATE_TEST_SUITE_P(History, InTheTickOfTheAppend,
                         testing::Values(SameTick{"AsAppended",
                                                  Line(kEntries + 1),
                                                  {{kEntries + 1, Expect::Block, kEntries + 1}, {5, Expect::Block, 5}},
                                                  true},
                                         SameTick{"ChangedToHoldAnOlderId",
                                                  QByteArray(Line(kEntries + 1)).replace("\"id\":601,", "\"id\":5  ,"),
                                                  {{5, Expect::HeldTwice}, {kEntries + 1, Expect::NoEntry}},
                                                  false}),
                         [](const testing::TestParamInfo<SameTick>& same) { return std::string(same.param.name); });

// An older line edited to hold the id the program gives next, and the note of the largest id
// taken in by it (as one changed in the very tick of the edit would be): the program appends an
// id that line holds already. The index, which knows that line, is not carried along past it,
// and the id is refused as held twice.
TEST_F(HistoryIndex, AnAppendedIdThatAnOlderLineHoldsIsHeldTwice) {
  {
    QFile file(HistoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ChangeFrom(file, StartOf(300), "\"id\":300,", "\"id\":601,");
  }
  MakeTrustedIndex();
  {
    const QFileInfo info(HistoryPath());
    QFile note(HistoryPath() + QStringLiteral(".largest-id"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
    note.write(QByteArray::number(kEntries) + ' ' + QByteArray::number(info.size()) + ' ' +
               QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' +
               QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch()) + '\n');
  }
  ASSERT_EQ(AppendReads({7001}), std::vector<qint64>{kEntries + 1}) << "the note was not taken in";
  ExpectAnswers({{kEntries + 1, Expect::HeldTwice}, {299, Expect::Block, 299}});
}

// Two programs appending at once while a third looks entries up: every answer, during and after,
// is the file's (an index either right or not taken).
TEST_F(HistoryIndex, TwoProgramsAppendingAtOnceLeaveAnIndexRightOrRefused) {
  MakeTrustedIndex();
  constexpr qint64 kEach = 40;
  std::vector<pid_t> children;
  for (qint64 child = 1; child <= 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (qint64 n = 0; n < kEach && ok; ++n) {
        HistoryEntry entry;
        entry.kind = EntryKind::Read;
        entry.port = QStringLiteral("COM%1").arg(child);
        entry.block = BlockFor(child * 10000 + n);
        ok = History(HistoryPath()).append(entry).isEmpty();
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Meanwhile: an entry found is the one of its id, whatever the index said.
  const auto isOneOfTheirs = [](const HistoryEntry& entry) {
    for (qint64 child = 1; child <= 2; ++child) {
      for (qint64 n = 0; n < kEach; ++n) {
        if (entry.block == BlockFor(child * 10000 + n) && entry.port == QStringLiteral("COM%1").arg(child)) return true;
      }
    }
    return false;
  };
  int running = 2;
  for (qint64 round = 0; running > 0; ++round) {
    const qint64 id = round % 2 ? 1 + round % kEntries : kEntries + 1 + round % (2 * kEach);
    // A reading of every line may meet the last line half written (a write is not seen whole
    // by a reader at once), and tell it as damage: warnings are judged once the writers are done.
    QStringList warnings;
    const auto found = History(HistoryPath()).find(id, warnings);
    if (id <= kEntries) {
      ASSERT_TRUE(found) << id;
      EXPECT_EQ(id % 2 ? found->block : found->before, BlockFor(id));
    } else if (found) {
      EXPECT_EQ(found->id, id);
      EXPECT_TRUE(isOneOfTheirs(*found)) << id;
      EXPECT_TRUE(found->damage.isEmpty()) << found->damage.toStdString();
    }
    for (pid_t& pid : children) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  // After: the file read whole is the truth every lookup must tell.
  const History::Contents contents = History(HistoryPath()).read();
  ASSERT_EQ(contents.entries.size(), static_cast<std::size_t>(kEntries + 2 * kEach));
  for (const HistoryEntry& truth : contents.entries) {
    QStringList warnings;
    const auto found = History(HistoryPath()).find(truth.id, warnings);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    ASSERT_TRUE(found) << truth.id;
    EXPECT_EQ(found->block, truth.block) << truth.id;
    EXPECT_EQ(found->before, truth.before) << truth.id;
    EXPECT_TRUE(found->damage.isEmpty()) << truth.id;
  }
}

// An index that names one damaged line more than once (a forged one: no reading of every line
// makes it) is not taken, so a lookup never reads and tells that line over and over.
TEST_F(HistoryIndex, AnIndexThatNamesADamagedLineTwiceIsNotTaken) {
  {
    QFile file(HistoryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_GT(file.write("not an entry\n"), 0);
  }
  QFile history(HistoryPath());
  ASSERT_TRUE(history.open(QIODevice::ReadOnly));
  const QByteArray bytes = history.readAll();
  std::vector<qint64> starts{0};
  for (qint64 at = 0; at + 1 < bytes.size(); ++at) {
    if (bytes[at] == '\n') starts.push_back(at + 1);
  }
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kEntries + 1));
  const qint64 damagedLine = kEntries + 1;
  const history_index::Reading reading{[](const history_lines::Line& line, bool& damaged) {
                                         std::optional<HistoryEntry> entry = entryFromJson(line.bytes);
                                         damaged = !entry;
                                         return entry;
                                       },
                                       [](const history_lines::Line&, qint64) {}};
  const auto save = [&](int timesNamed) {
    history_index::Builder builder(history);
    for (qint64 id = 1; id <= kEntries; ++id) builder.entry(id, starts[static_cast<std::size_t>(id - 1)]);
    for (int i = 0; i < timesNamed; ++i) builder.damaged(damagedLine, starts.back());
    builder.save(history, HistoryPath());
  };
  // The honest index, made until one is taken (one made in the tick of the file's change is not).
  const qint64 begun = QDateTime::currentMSecsSinceEpoch();
  for (;;) {
    save(1);
    if (history_index::lookUp(history, HistoryPath(), 3, reading)) break;
    ASSERT_LT(QDateTime::currentMSecsSinceEpoch() - begun, 10000) << "no index made here is ever taken";
  }
  save(2);
  EXPECT_FALSE(history_index::lookUp(history, HistoryPath(), 3, reading));
  // The reading of every line still answers, and warns of the damaged line.
  ExpectAnswers({{3, Expect::Block, 3}});
}

// Every byte of the index's first records changed in turn (among them the id of the second of
// two lines holding id 2): the answers stay the file's. So do an index of nothing but noise, one
// cut short, and one made for another history.
TEST_F(HistoryIndex, ADamagedOrForeignIndexNeverChangesAnAnswer) {
  ASSERT_TRUE(test_lines::AppendRaw(HistoryPath(), Line(2)));
  MakeTrustedIndex();
  const std::vector<Expect> expects{{2, Expect::HeldTwice}, {3, Expect::Block, 3}, {kEntries, Expect::Block, kEntries}};
  QByteArray made;
  {
    QFile index(IndexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    made = index.readAll();
  }
  const auto damage = [&](const QByteArray& bytes) {
    QFile index(IndexPath());
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(index.write(bytes), bytes.size());
  };
  for (qsizetype at = 0; at < std::min<qsizetype>(made.size(), 256); at += 4) {
    SCOPED_TRACE(testing::Message() << "byte " << at << " changed");
    QByteArray changed = made;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    damage(changed);
    ExpectAnswers({expects[0], expects[1]});
  }
  for (const QByteArray& bytes : {QByteArray(made.size(), '\xff'), made.left(made.size() / 2), QByteArray()}) {
    SCOPED_TRACE(testing::Message() << "index of " << bytes.size() << " bytes");
    damage(bytes);
    ExpectAnswers(expects);
  }

  // Another history's index, its file made the same size with entries at other places.
  QTemporaryDir other;
  ASSERT_TRUE(QDir().mkpath(other.path() + QStringLiteral("/PemaroSetBand")));
  const QString otherHistory = other.path() + QStringLiteral("/PemaroSetBand/history.jsonl");
  ASSERT_TRUE(test_lines::AppendLines(otherHistory, 2, kEntries + 1));
  {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), other.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_CLI), {QStringLiteral("export"), QStringLiteral("3"), QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(40000));
  }
  QFile foreign(otherHistory + QStringLiteral(".ids"));
  ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
  damage(foreign.readAll());
  ExpectAnswers(expects);
}

// A reading from the end keeps the ids it met as runs: an id met again is named with both its
// lines, wherever the runs break (a damaged line, an id left out, another id in between).
struct SharedId {
  const char* name;
  QByteArray lines;
  qint64 id;
  const char* damage;
};

class SharedIdFromTheEnd : public testing::TestWithParam<SharedId> {};
void PrintTo(const SharedId& shared, std::ostream* out) { *out << shared.name; }

TEST_P(SharedIdFromTheEnd, NamesBothLines) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/history.jsonl");
  ASSERT_TRUE(test_lines::AppendRaw(path, GetParam().lines));
  const History::Page page = History(path).newest(0);
  int holders = 0;
  for (const HistoryEntry& entry : page.entries) {
    if (entry.id != GetParam().id) {
      EXPECT_TRUE(entry.damage.isEmpty()) << entry.id << ": " << entry.damage.toStdString();
      continue;
    }
    ++holders;
    EXPECT_TRUE(entry.damage.startsWith(QLatin1String(GetParam().damage))) << entry.damage.toStdString();
  }
  EXPECT_EQ(holders, 2);
  EXPECT_TRUE(page.warnings.join('\n').contains(QLatin1String(GetParam().damage)))
      << page.warnings.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    History, SharedIdFromTheEnd,
    testing::Values(SharedId{"AnOldIdAgainAtTheEnd", Lines(1, 10) + Line(3), 3, "lines 3 and 11 hold id 3 alike"},
                    SharedId{"TheNewestIdTwice", Lines(1, 5) + Line(5), 5, "lines 5 and 6 hold id 5 alike"},
                    // The newer holder inside a run of ids, the older one met past it.
                    SharedId{"AnIdBeforeARun", Line(8) + Lines(1, 10), 8, "lines 1 and 9 hold id 8 alike"},
                    SharedId{"BeforeARunBrokenByADamagedLine", Line(4) + Lines(1, 5) + "not an entry\n" + Lines(6, 10),
                             4, "lines 1 and 5 hold id 4 alike"},
                    SharedId{"BeforeARunBrokenByAnIdLeftOut", Line(3) + Lines(1, 4) + Lines(6, 10), 3,
                             "lines 1 and 4 hold id 3 alike"}),
    [](const testing::TestParamInfo<SharedId>& shared) { return std::string(shared.param.name); });

}  // namespace
}  // namespace pemaro
