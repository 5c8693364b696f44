#include "transfer_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "failure_words.h"
#include "message_box.h"
#include "printable_text.h"
#include "user_texts.h"

namespace pemaro {

namespace {

// QProgressBar counts in whole steps; the transfer reports a fraction of 0..1.
constexpr int kProgressSteps = 1000;

}  // namespace

TransferDialog::TransferDialog(TransferJob& job, Messenger& messenger, QWidget* parent, QString portName)
    : QDialog(parent),
      job_(job),
      messenger_(messenger),
      portName_(std::move(portName)),
      progressBar_(new QProgressBar(this)),
      progressLabel_(new QLabel(QStringLiteral("Complete:0%"), this)) {
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  progressBar_->setRange(0, kProgressSteps);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setAccessibleName(QStringLiteral("Transfer progress"));
  progressBar_->setAccessibleDescription(QStringLiteral("How much of the radio's data has gone over the cable"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(progressBar_);
  layout->addWidget(progressLabel_);
  setMinimumWidth(320);

  connect(&job_, &TransferJob::underWay, this, [this](Direction direction) { setWindowTitle(captionText(direction)); });
  connect(&job_, &TransferJob::progressed, this, &TransferDialog::onProgress);
  connect(&job_, &TransferJob::questionAsked, this, &TransferDialog::onQuestion);
  connect(&job_, &TransferJob::finished, this, &TransferDialog::onFinished);
}

JobResult TransferDialog::wait() {
  exec();
  return result_.value_or(JobResult{});
}

void TransferDialog::done(int result) {
  // However the dialog is asked to close, the transfer ends first: the port is closed before the
  // caller goes on, and the dialog closes on the runner's answer.
  if (!result_) {
    job_.close();
    return;
  }
  QDialog::done(result);
}

void TransferDialog::onProgress(double fraction) {
  progressBar_->setValue(static_cast<int>(std::lround(fraction * kProgressSteps)));
  progressLabel_->setText(progressText(fraction));
}

void TransferDialog::onQuestion(Question question, const TransferFailure& failure) {
  // The specified question, and under it which port did not answer and how.
  const QString detail = portName_.isEmpty() ? QString() : onPortText(portName_, printableText(failureCause(failure)));
  job_.answer(messenger_.askRetry(this, questionText(question), detail) ? Answer::Retry : Answer::Cancel);
}

void TransferDialog::onFinished(const JobResult& result) {
  result_ = result;
  done(result.outcome == Outcome::Ok ? Accepted : Rejected);
}

}  // namespace pemaro
