// A history of 100,000 entries (years of a busy bench), written straight into the file: the
// command line lists the newest 50 unless told --all (after --port's filter), an entry is found
// by its id wherever it stands, and the window's pages go back to the first entry. No timing is
// asserted here; bench/history_bench.cpp measures it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "history.h"
#include "history_test_lines.h"

namespace pemaro {
namespace {

using test_lines::AppendLines;
using test_lines::AppendRaw;
using test_lines::BlockFor;
using test_lines::PortFor;

// Line n of the shared file holds the entry with id n, so the expected ids are worked out from
// this count. The 100 pages of 1000 and the index 50000 used further down rest on it too.
constexpr qint64 kEntries = 100000;

struct CliRun {
  // -1 stands for a run that ended in a crash, so that it cannot pass for an exit code of 0.
  int status = -1;
  QStringList lines;  // of standard output
  QString err;
};

// The big file is written once and shared by the suite, so a test may only read it. A test that
// needs other content makes a temporary folder of its own.
class LargeHistory : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(QDir().mkpath(StateHome() + QStringLiteral("/PemaroSetBand")));
    ASSERT_TRUE(AppendLines(Path(), 1, kEntries));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static QString StateHome() { return dir_->path() + QStringLiteral("/state"); }
  static QString Path() { return StateHome() + QStringLiteral("/PemaroSetBand/history.jsonl"); }

  // Runs the built program with its config and state homes moved into temporary folders, so that
  // the user's own history and settings play no part. The default for stateHome is worked out at
  // each call, when dir_ is already set.
  static CliRun Cli(const QStringList& arguments, const QString& stateHome = StateHome()) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_CLI), arguments);
    // waitForFinished() also gives false when the program could not be started. An ASSERT cannot
    // stand here, because it would return without the value this function owes.
    EXPECT_TRUE(process.waitForFinished(40000)) << arguments.join(' ').toStdString();
    // Skipping empty parts drops the piece after the last newline, so that lines.size() counts
    // listed entries.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // toLongLong() gives 0 for text that is no number, which matches no expected id, as those start
  // at 1.
  static qint64 IdOf(const QString& line) { return line.section('\t', 0, 0).toLongLong(); }

  static std::unique_ptr<QTemporaryDir> dir_;
};

std::unique_ptr<QTemporaryDir> LargeHistory::dir_;

TEST_F(LargeHistory, HistoryListsTheNewest50AndSaysHowToSeeTheRest) {
  const CliRun run = Cli({"history"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  ASSERT_EQ(run.lines.size(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(IdOf(run.lines[i]), kEntries - i);
  // Even ids are writes and odd ids are reads: the newest, 100000, is a write and 99999 a read.
  EXPECT_TRUE(run.lines[0].contains("\twrite\tCOM") && run.lines[1].contains("\tread\tCOM"))
      << run.lines[0].toStdString();
  EXPECT_TRUE(run.err.contains("history --all")) << run.err.toStdString();

  const CliRun json = Cli({"history", "--json"});
  ASSERT_EQ(json.status, 0);
  ASSERT_EQ(json.lines.size(), 50);
  for (int i = 0; i < 50; ++i) {
    const QJsonObject entry = QJsonDocument::fromJson(json.lines[i].toUtf8()).object();
    EXPECT_EQ(entry.value("id").toInteger(), kEntries - i);
  }
  // The second line is id 99999, a read, whose bytes stand under "block".
  const QJsonObject read = QJsonDocument::fromJson(json.lines[1].toUtf8()).object();
  EXPECT_EQ(read.value("block").toString().toLatin1(), test_lines::Hex(BlockFor(kEntries - 1)));
}

TEST_F(LargeHistory, AllListsEveryEntryNewestFirst) {
  const CliRun run = Cli({"history", "--all"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  ASSERT_EQ(run.lines.size(), kEntries);
  EXPECT_EQ(IdOf(run.lines.front()), kEntries);
  // Index i holds id 100000 - i, so this one is id 50000. Together with the count and both ends it
  // would show a listing that slipped in the middle.
  EXPECT_EQ(IdOf(run.lines[50000]), kEntries - 50000);
  EXPECT_EQ(IdOf(run.lines.back()), 1);
  EXPECT_FALSE(run.err.contains("--all")) << "nothing was left out";
}

TEST_F(LargeHistory, APortsNewest50AreCountedAfterTheFilter) {
  std::vector<qint64> com3;  // newest first
  for (qint64 id = kEntries; id >= 1; --id) {
    if (PortFor(id) == QLatin1String("COM3")) com3.push_back(id);
  }
  const CliRun run = Cli({"history", "--port", "COM3"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  // If the newest 50 were taken first and filtered afterwards, only those among them on COM3 would
  // be listed.
  ASSERT_EQ(run.lines.size(), 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(IdOf(run.lines[i]), com3[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(run.lines[i].contains("\tCOM3\t")) << run.lines[i].toStdString();
  }
  const CliRun all = Cli({"history", "--port", "COM3", "--all"});
  ASSERT_EQ(all.lines.size(), static_cast<qsizetype>(com3.size()));
  EXPECT_EQ(IdOf(all.lines.back()), com3.back());
  // A port with no entry at all: the whole file is looked through, and nothing is listed.
  const CliRun none = Cli({"history", "--port", "COM42"});
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.lines.isEmpty());
  EXPECT_TRUE(none.err.isEmpty()) << none.err.toStdString();
}

TEST_F(LargeHistory, AShortHistoryIsListedWholeWithoutANote) {
  QTemporaryDir state;
  ASSERT_TRUE(QDir().mkpath(state.path() + QStringLiteral("/PemaroSetBand")));
  // Exactly 50 entries is the edge case: the limit is reached but nothing is left out, so no note
  // may appear.
  ASSERT_TRUE(AppendLines(state.path() + QStringLiteral("/PemaroSetBand/history.jsonl"), 1, 50));
  const CliRun run = Cli({"history"}, state.path());
  ASSERT_EQ(run.lines.size(), 50);
  EXPECT_EQ(IdOf(run.lines.back()), 1);
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST_F(LargeHistory, AnyEntryIsFoundByItsId) {
  const History history(Path());
  for (const qint64 id : {qint64{1}, qint64{2}, qint64{3}, qint64{777}, qint64{50001}, kEntries - 1, kEntries}) {
    QStringList warnings;
    const auto entry = history.find(id, warnings);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->id, id);
    EXPECT_EQ(entry->port, PortFor(id));
    // A read is checked by its block and a write by what stood there before: 777 is odd and
    // compares block, 2 is even and compares before.
    EXPECT_EQ(id % 2 ? entry->block : entry->before, BlockFor(id)) << id;
    EXPECT_TRUE(warnings.isEmpty());
  }
  // One id below the range, one just past the newest, and 2^53 - 1. An id that is not there is no
  // damage, so no warning may come of it.
  for (const qint64 id : {qint64{0}, kEntries + 1, qint64{9007199254740991}}) {
    QStringList warnings;
    EXPECT_EQ(history.find(id, warnings), std::nullopt) << id;
    EXPECT_TRUE(warnings.isEmpty());
  }
}

TEST_F(LargeHistory, AnEntryIsFoundPastDamageAndOutOfOrder) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/history.jsonl");
  // Every 100th line damaged, a run of damage longer than a block, and entry 500 moved to the
  // end by a hand edit.
  ASSERT_TRUE(AppendLines(path, 1, 20000, [](qint64 id) {
    if (id == 500) return QByteArray();
    if (id % 100 == 0) return QByteArray("{\"id\":") + QByteArray::number(id) + ",\"kind\":\"rea\n";
    return test_lines::Line(id);
  }));
  // 2000 lines of 13 bytes make 26,000 bytes in which no line holds an id.
  ASSERT_TRUE(AppendLines(path, 1, 2000, [](qint64) { return QByteArray("not an entry\n"); }));
  ASSERT_TRUE(AppendLines(path, 20001, 30000));
  ASSERT_TRUE(AppendRaw(path, test_lines::Line(500)));
  const History history(path);
  // 99 and 101 stand on either side of a damaged line, 19999 and 20001 on either side of the long
  // run, and 500 is at the very end, after 30000.
  for (const qint64 id : {qint64{1}, qint64{99}, qint64{101}, qint64{500}, qint64{12345}, qint64{19999}, qint64{20001},
                          qint64{29999}, qint64{30000}}) {
    QStringList warnings;
    const auto entry = history.find(id, warnings);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->id, id);
    EXPECT_EQ(id % 2 ? entry->block : entry->before, BlockFor(id)) << id;
    // How many damaged lines are met depends on the way the search takes, so only the kind of
    // warning is checked.
    for (const QString& warning : warnings) EXPECT_TRUE(warning.contains("is damaged")) << warning.toStdString();
  }
  QStringList warnings;
  EXPECT_EQ(history.find(300, warnings), std::nullopt) << "a damaged line is no entry";
  ASSERT_FALSE(warnings.isEmpty());
  EXPECT_TRUE(warnings.join('\n').contains("line 300 is damaged")) << warnings.join('\n').toStdString();

  // The next id goes on from the last entry.
  HistoryEntry next;
  next.kind = EntryKind::Read;
  next.block = BlockFor(0);
  History appending(path);
  // append() returns the problem, empty for none, and writes the id it gave into the entry passed
  // to it.
  ASSERT_EQ(appending.append(next), QString());
  EXPECT_EQ(next.id, 30001) << "the last whole entry is 500, moved there by hand; the largest id is 30000";
}

TEST_F(LargeHistory, PagesGoBackToTheFirstEntry) {
  HistoryCursor cursor(Path());
  qint64 expected = kEntries;
  std::size_t pages = 0;
  while (!cursor.atStart()) {
    const History::Page page = cursor.older(1000);
    ++pages;
    for (const HistoryEntry& entry : page.entries) ASSERT_EQ(entry.id, expected--);
    // more and atStart() must agree on each page, the last included. As 100,000 divides evenly by
    // 1000, a cursor that noticed the start too late would return an empty page 101.
    EXPECT_EQ(page.more, !cursor.atStart());
    EXPECT_TRUE(page.warnings.isEmpty());
  }
  EXPECT_EQ(expected, 0);
  EXPECT_EQ(pages, 100u);
  EXPECT_TRUE(cursor.older(1000).entries.empty());

  // read() gives the oldest entry first, the reverse of the pages above.
  const History::Contents all = History(Path()).read();
  ASSERT_EQ(all.entries.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(all.entries.front().id, 1);
  EXPECT_EQ(all.entries.back().id, kEntries);
}

}  // namespace
}  // namespace pemaro
