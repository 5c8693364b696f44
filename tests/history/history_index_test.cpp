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
#include <functional>

#include <sys/stat.h>

#include "history.h"
#include "history_test_lines.h"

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
