// The window's History dialog on a long history: it opens with the newest page, the next older
// page comes with Older entries or with scrolling to the end of the list, and so the first entry
// of all can be reached and loaded. Damage and a file that is no file are said above the list.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include "history.h"
#include "history_dialog.h"
#include "history_test_lines.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace pemaro {
namespace {

using test_lines::AppendLines;
using test_lines::BlockFor;

constexpr int kPage = static_cast<int>(HistoryDialog::kPage);

class HistoryDialogPages : public testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path_ = dir_.path() + QStringLiteral("/history.jsonl");
};

TEST_F(HistoryDialogPages, OpensWithTheNewestPageAndReachesTheFirstEntry) {
  constexpr int kEntries = 1000;
  ASSERT_TRUE(AppendLines(path_, 1, kEntries));
  HistoryDialog dialog{History(path_)};
  QTableWidget* table = dialog.table();
  ASSERT_EQ(table->rowCount(), kPage);
  EXPECT_TRUE(dialog.olderButton()->isEnabled());
  EXPECT_FALSE(dialog.warningLabel()->isVisibleTo(&dialog));
  EXPECT_EQ(table->item(0, 3)->text(), "write");  // entry 1000, the newest
  EXPECT_EQ(table->item(0, 1)->text(), test_lines::PortFor(kEntries));

  dialog.olderButton()->click();
  ASSERT_EQ(table->rowCount(), 2 * kPage);
  // Scrolled to the end of the list: the next page follows.
  dialog.show();
  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  EXPECT_EQ(table->rowCount(), 3 * kPage);
  while (dialog.olderButton()->isEnabled()) dialog.olderButton()->click();
  ASSERT_EQ(table->rowCount(), kEntries);

  // The oldest, entry 1, a read: its block is loaded.
  table->selectRow(kEntries - 1);
  ASSERT_TRUE(dialog.loadButton()->isEnabled());
  dialog.loadButton()->click();
  EXPECT_EQ(dialog.loaded(), BlockFor(1));
}

TEST_F(HistoryDialogPages, AShortHistoryIsOnePage) {
  ASSERT_TRUE(AppendLines(path_, 1, 3));
  HistoryDialog dialog{History(path_)};
  EXPECT_EQ(dialog.table()->rowCount(), 3);
  EXPECT_FALSE(dialog.olderButton()->isEnabled());
}

TEST_F(HistoryDialogPages, DamageIsSaidAndAThousandDamagedLinesMakeNoThousandLinesOfText) {
  ASSERT_TRUE(AppendLines(path_, 1, 5));
  ASSERT_TRUE(AppendLines(path_, 1, 1000, [](qint64) { return QByteArray("{\"id\": 9223372036854775808}\n"); }));
  HistoryDialog dialog{History(path_)};
  EXPECT_EQ(dialog.table()->rowCount(), 5);
  EXPECT_TRUE(dialog.warningLabel()->isVisibleTo(&dialog));
  const QString text = dialog.warningLabel()->text();
  EXPECT_TRUE(text.contains("line 1001 is damaged (its id is not a whole number")) << text.toStdString();
  EXPECT_TRUE(text.contains("995 more damaged lines, from line 6 to line 1000, are not told one by one"))
      << text.toStdString();
  EXPECT_EQ(text.count('\n'), 5);
}

// Damage of every kind spread over the pages: the label tells the first five met and counts the
// rest as the pages come, and every entry between them is listed.
TEST_F(HistoryDialogPages, DamagedLinesPastTheFirstFewAreCountedOverThePages) {
  ASSERT_TRUE(test_lines::AppendMixedDamage(path_));
  HistoryDialog dialog{History(path_)};
  const auto told = [&](int line, const char* why) {
    return QStringLiteral("%1: line %2 is damaged (%3) and was skipped").arg(path_).arg(line).arg(why);
  };
  const QStringList first{told(784, "not a JSON object"), told(788, "the key \"id\" is given twice"),
                          told(792, "its id is not a whole number from 1 to 9007199254740991"),
                          told(796, "longer than 64 KiB"), told(800, "not a JSON object")};
  // The newest page is entries 600 to 401 (lines 799 to 534), and entry 400 (line 533) is read ahead.
  EXPECT_EQ(dialog.warningLabel()->text().split('\n'),
            first + QStringList{path_ + ": 62 more damaged lines, from line 536 to line 780, are not told one by one"});
  while (dialog.olderButton()->isEnabled()) dialog.olderButton()->click();
  QTableWidget* table = dialog.table();
  ASSERT_EQ(table->rowCount(), 600);
  EXPECT_EQ(dialog.warningLabel()->text().split('\n'),
            first + QStringList{path_ + ": 195 more damaged lines, from line 4 to line 780, are not told one by one"});
}

// The label shows a path as it shows a line of the file: a control character in it is an escape.
TEST_F(HistoryDialogPages, AWarningsPathIsShownEscaped) {
  const QString folder = dir_.path() + QStringLiteral("/state\x1b[31m\n");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + QStringLiteral("/history.jsonl");
  ASSERT_TRUE(test_lines::AppendRaw(path, "not an entry\n"));
  HistoryDialog dialog{History(path)};
  EXPECT_EQ(dialog.warningLabel()->text(),
            dir_.path() + QStringLiteral("/state\\x1b[31m\\n/history.jsonl: line 1 is damaged (not a JSON object) "
                                         "and was skipped\nNothing has been read or written yet."));
}

// An id two lines hold: which block it stands for cannot be told, so neither row loads.
TEST_F(HistoryDialogPages, AnIdHeldTwiceIsMarkedDamagedAndNotLoaded) {
  ASSERT_TRUE(AppendLines(path_, 1, 3));
  ASSERT_TRUE(test_lines::AppendRaw(path_, test_lines::Line(3)));
  HistoryDialog dialog{History(path_)};
  QTableWidget* table = dialog.table();
  ASSERT_EQ(table->rowCount(), 4);
  for (const int row : {0, 1}) {  // the two lines of entry 3, newest first
    EXPECT_TRUE(table->item(row, 6)->text().contains("damaged: lines 3 and 4 hold id 3 alike"))
        << table->item(row, 6)->text().toStdString();
    table->selectRow(row);
    EXPECT_FALSE(dialog.loadButton()->isEnabled()) << row;
  }
  EXPECT_TRUE(dialog.warningLabel()->text().contains("lines 3 and 4 hold id 3 alike"));
  table->selectRow(3);  // entry 1, a read of its own
  EXPECT_TRUE(dialog.loadButton()->isEnabled());
}

// The same, with the older line far back, on no page read yet: Load asks the whole file, and
// refuses, as restore and export do. So it does when the file no longer holds the row as listed.
TEST_F(HistoryDialogPages, LoadRefusesAnIdHeldTwiceFurtherBackOrAnEntryGoneSinceListed) {
  constexpr qint64 kNewest = kPage + 10;
  ASSERT_TRUE(test_lines::AppendRaw(path_, test_lines::Line(kNewest - 1)));  // a read, as kNewest - 1 is odd
  ASSERT_TRUE(AppendLines(path_, 1, kNewest));
  HistoryDialog dialog{History(path_)};
  QTableWidget* table = dialog.table();
  ASSERT_EQ(table->rowCount(), kPage);
  table->selectRow(1);  // entry kNewest - 1, a read, its older line not read yet
  ASSERT_TRUE(dialog.loadButton()->isEnabled());
  dialog.loadButton()->click();
  EXPECT_FALSE(dialog.loaded().has_value());
  const QString held = QStringLiteral("lines 1 and %1 hold id %2 alike").arg(kNewest).arg(kNewest - 1);
  EXPECT_TRUE(table->item(1, 6)->text().contains(held)) << table->item(1, 6)->text().toStdString();
  EXPECT_FALSE(dialog.loadButton()->isEnabled());
  EXPECT_TRUE(dialog.warningLabel()->text().contains(held)) << dialog.warningLabel()->text().toStdString();

  // Entry kNewest - 3 edited away after it was listed.
  QFile file(path_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  bytes.replace(test_lines::Line(kNewest - 3), QByteArray());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  table->selectRow(3);
  ASSERT_TRUE(dialog.loadButton()->isEnabled());
  dialog.loadButton()->click();
  EXPECT_FALSE(dialog.loaded().has_value());
  EXPECT_TRUE(table->item(3, 6)->text().contains("the history no longer holds it as listed"));

  table->selectRow(5);  // entry kNewest - 5, a read held once
  dialog.loadButton()->click();
  EXPECT_EQ(dialog.loaded(), BlockFor(kNewest - 5));
}

#if defined(Q_OS_UNIX)
TEST_F(HistoryDialogPages, AFifoIsNotReadAndTheDialogSaysWhy) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
  HistoryDialog dialog{History(path_)};
  EXPECT_EQ(dialog.table()->rowCount(), 0);
  EXPECT_FALSE(dialog.olderButton()->isEnabled());
  const QString text = dialog.warningLabel()->text();
  EXPECT_TRUE(text.contains(path_ + " is not a regular file (a FIFO)")) << text.toStdString();
  EXPECT_TRUE(text.contains("Nothing has been read or written yet.")) << text.toStdString();
}
#endif

}  // namespace
}  // namespace pemaro
