// The history, newest first: time, port, device, kind, edition and limits of every read and
// write kept. Load takes a read entry's band block, to be shown and written as a read would be.
// Entries are read from the file's end a page at a time: the newest page when the dialog opens,
// the next older one when the list is scrolled to its end or Older entries is pressed, so that
// a history of years opens as fast as a short one and every entry can still be reached.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "history.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace pemaro {

class HistoryDialog : public QDialog {
  Q_OBJECT
 public:
  // `warnings` are shown above the list, before those of the lines read.
  explicit HistoryDialog(const History& history, QWidget* parent = nullptr, const QStringList& warnings = {});
  ~HistoryDialog() override;

  // Entries read at a time.
  static constexpr std::size_t kPage = 200;

  // The block of the entry loaded; nothing after Close.
  const std::optional<BandBlock>& loaded() const { return loaded_; }
  // Where the loaded entry was kept: its port ("COM3"), or its device when it had none.
  const QString& loadedFrom() const { return loadedFrom_; }
  // The loaded entry's id and when it was kept; 0 and an invalid time after Close.
  qint64 loadedId() const { return loadedId_; }
  const QDateTime& loadedTime() const { return loadedTime_; }

  QTableWidget* table() const { return table_; }
  QPushButton* loadButton() const { return loadButton_; }
  QLabel* warningLabel() const { return warningLabel_; }
  QPushButton* olderButton() const { return olderButton_; }

 private:
  void onSelectionChanged();
  void onLoadClicked();
  const HistoryEntry* selectedEntry() const;
  // Reads the next older page into the list.
  void loadOlder();
  void addWarnings(const QStringList& warnings);

  History history_;
  std::unique_ptr<HistoryCursor> cursor_;
  std::vector<HistoryEntry> entries_;  // newest first, as listed
  QStringList warnings_;
  QString untoldDamage_;  // the damaged lines read and not told one by one, counted
  std::optional<BandBlock> loaded_;
  QString loadedFrom_;
  qint64 loadedId_ = 0;
  QDateTime loadedTime_;
  QTableWidget* table_;
  QLabel* warningLabel_;
  QPushButton* loadButton_;
  QPushButton* olderButton_;
};

}  // namespace pemaro
