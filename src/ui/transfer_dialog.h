// The transfer dialog: shows the caption and progress of one transfer that a TransferRunner
// carries out on its own thread, asks the retry question for it, and closes when it ends.
// Closing the dialog (its frame, Escape) closes the transfer.
#pragma once

#include <QDialog>
#include <optional>

#include "transfer_runner.h"

class QLabel;
class QProgressBar;

namespace pemaro {

class Messenger;

class TransferDialog : public QDialog {
  Q_OBJECT
 public:
  TransferDialog(TransferRunner& runner, Messenger& messenger, QWidget* parent = nullptr);

  // Starts the transfer, shows the dialog modally and returns the result once it has ended.
  TransferResult run(const TransferRequest& request, const PortTarget& target);

  void done(int result) override;

  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressLabel() const { return progressLabel_; }

 private:
  void onProgress(double fraction, const QString& label);
  void onQuestion(const QString& question);
  void onFinished(const TransferResult& result);

  TransferRunner& runner_;
  Messenger& messenger_;
  QProgressBar* progressBar_;
  QLabel* progressLabel_;
  std::optional<TransferResult> result_;
};

}  // namespace pemaro
