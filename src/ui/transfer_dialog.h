// The transfer dialog: shows the caption and progress of a transfer job (a read, or a write with
// its backup and verifying reads) that a TransferRunner carries out on its own thread, asks the
// retry question for it, and closes when the job ends. Closing the dialog (its frame, Escape)
// closes the job.
#pragma once

#include <QDialog>
#include <optional>

#include "transfer_job.h"

class QLabel;
class QProgressBar;

namespace pemaro {

class Messenger;

class TransferDialog : public QDialog {
  Q_OBJECT
 public:
  // portName ("COM3"), when given, is named under the retry question.
  TransferDialog(TransferJob& job, Messenger& messenger, QWidget* parent = nullptr, QString portName = {});

  // Shows the dialog modally for a job already started and returns its result once it has ended.
  // Starting the job first lets the wire go on while the dialog is built.
  JobResult wait();

  void done(int result) override;

  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressLabel() const { return progressLabel_; }

 private:
  void onProgress(double fraction);
  void onQuestion(Question question, const TransferFailure& failure);
  void onFinished(const JobResult& result);

  TransferJob& job_;
  Messenger& messenger_;
  QString portName_;
  QProgressBar* progressBar_;
  QLabel* progressLabel_;
  std::optional<JobResult> result_;
};

}  // namespace pemaro
