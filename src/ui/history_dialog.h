// The history, newest first: time, port, device, kind, edition and limits of every read and
// write kept. Load takes a read entry's band block, to be shown and written as a read would be.
#pragma once

#include <QDialog>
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
  HistoryDialog(const History::Contents& contents, QWidget* parent = nullptr);

  // The block of the entry loaded; nothing after Close.
  const std::optional<BandBlock>& loaded() const { return loaded_; }

  QTableWidget* table() const { return table_; }
  QPushButton* loadButton() const { return loadButton_; }
  QLabel* warningLabel() const { return warningLabel_; }

 private:
  void onSelectionChanged();
  void onLoadClicked();
  const HistoryEntry* selectedEntry() const;

  std::vector<HistoryEntry> entries_;  // newest first, as listed
  std::optional<BandBlock> loaded_;
  QTableWidget* table_;
  QLabel* warningLabel_;
  QPushButton* loadButton_;
};

}  // namespace pemaro
