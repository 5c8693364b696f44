#include "form_process.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "message_box.h"

namespace pemaro {

namespace {

// QProgressBar counts in whole steps; the transfer reports a fraction of 0..1.
constexpr int kProgressSteps = 1000;

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

FormProcess::FormProcess(SharedState& shared, Messenger& messenger, PortNaming naming, std::string serviceModeWord,
                         QWidget* parent)
    : QDialog(parent),
      messenger_(messenger),
      naming_(std::move(naming)),
      ProgressBar1(new QProgressBar(this)),
      LabelProcess(new QLabel(this)),  // the transfer's load sets its first text
      machine_(shared, *this, std::move(serviceModeWord)) {
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  ProgressBar1->setRange(0, kProgressSteps);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setAccessibleName(QStringLiteral("Transfer progress"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProgressBar1);
  layout->addWidget(LabelProcess);
  setMinimumWidth(320);

  Timer1.setSingleShot(false);
  Timer1.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early: the reply time-out is one second
  connect(&Timer1, &QTimer::timeout, this, &FormProcess::Timer1_Timer);
  connect(&MSComm1, &SerialLink::received, this, &FormProcess::MSComm1_OnComm);
  // The transfer notices a lost device by its silence; the reason is kept for the message.
  connect(&MSComm1, &SerialLink::lost, this, [this](const QString& reason) { lostReason_ = reason.toStdString(); });

  machine_.Load();
}

FormProcess::~FormProcess() { Unload(); }

void FormProcess::done(int result) {
  Unload();
  QDialog::done(result);
}

// Once, however the dialog ends: the transfer stops its timer and closes a port still open.
void FormProcess::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  machine_.Unload();
}

void FormProcess::MSComm1_OnComm() {
  if (unloaded_) return;
  const std::vector<std::uint8_t> buffer = MSComm1.ReadAll();
  machine_.OnReceive(buffer);
}

void FormProcess::Timer1_Timer() {
  if (unloaded_) return;
  machine_.OnTick();
}

OpenResult FormProcess::OpenPort(int portNumber) {
  const std::string device = naming_.DeviceFor(portNumber);
  if (device.empty()) {
    return {false, "COM" + std::to_string(portNumber) +
                       " has no device on this system; name one with the setting Ports/COM" +
                       std::to_string(portNumber) + "."};
  }
  OpenResult result = MSComm1.Open(QString::fromStdString(device));
  if (!result.ok && !lostReason_.empty()) result.reason = lostReason_ + "; reopening it: " + result.reason;
  if (result.ok) lostReason_.clear();
  return result;
}

bool FormProcess::IsPortOpen() const { return MSComm1.IsOpen(); }
void FormProcess::ClosePort() { MSComm1.Close(); }
void FormProcess::Send(std::span<const std::uint8_t> packet) { MSComm1.Write(packet); }
void FormProcess::SetReceiveThreshold(int bytes) { MSComm1.SetReceiveThreshold(bytes); }
std::vector<std::uint8_t> FormProcess::ReadAll() { return MSComm1.ReadAll(); }

void FormProcess::StartTimer(std::chrono::milliseconds interval) { Timer1.start(interval); }
void FormProcess::StopTimer() { Timer1.stop(); }

void FormProcess::SetCaption(std::string_view caption) { setWindowTitle(FromUtf8(caption)); }

void FormProcess::SetProgress(double fraction, std::string_view label) {
  // Shown from the event loop: QProgressBar repaints inside setValue, and the packet the
  // machine sends next should not wait on the wire for a repaint (about half a millisecond).
  progressValue_ = static_cast<int>(std::lround(fraction * kProgressSteps));
  progressLabel_ = FromUtf8(label);
  if (progressQueued_) return;
  progressQueued_ = true;
  QMetaObject::invokeMethod(this, &FormProcess::ShowProgress, Qt::QueuedConnection);
}

void FormProcess::ShowProgress() {
  progressQueued_ = false;
  ProgressBar1->setValue(progressValue_);
  LabelProcess->setText(progressLabel_);
}

void FormProcess::ShowError(std::string_view text, std::string_view detail) {
  messenger_.Critical(this, FromUtf8(text), FromUtf8(detail));
}

Answer FormProcess::AskRetry(std::string_view text) {
  return messenger_.AskRetry(this, FromUtf8(text)) ? Answer::Retry : Answer::Cancel;
}

void FormProcess::CloseDialog() { accept(); }

}  // namespace pemaro
