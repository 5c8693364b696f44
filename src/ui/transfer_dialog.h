// The transfer dialog: shows progress while the transfer state machine talks to the radio
// over the serial link, and closes itself when the machine says so.
#pragma once

#include <QDialog>
#include <QTimer>

#include "port_naming.h"
#include "serial_link.h"
#include "shared_state.h"
#include "transfer_host.h"
#include "transfer_machine.h"

class QLabel;
class QProgressBar;

namespace pemaro {

class Messenger;

class FormProcess : public QDialog, private TransferHost {
  Q_OBJECT
 public:
  // Runs the dialog's load at once: the port is opened and the handshake sent before exec().
  FormProcess(SharedState& shared, Messenger& messenger, PortNaming naming, std::string serviceModeWord,
              QWidget* parent = nullptr);
  ~FormProcess() override;

  void done(int result) override;  // every close, frame or Escape included, unloads the transfer

 private:
  // TransferHost
  OpenResult OpenPort(int portNumber) override;
  bool IsPortOpen() const override;
  void ClosePort() override;
  void Send(std::span<const std::uint8_t> packet) override;
  void SetReceiveThreshold(int bytes) override;
  std::vector<std::uint8_t> ReadAll() override;
  void StartTimer(std::chrono::milliseconds interval) override;
  void StopTimer() override;
  void SetCaption(std::string_view caption) override;
  void SetProgress(double fraction, std::string_view label) override;
  void ShowError(std::string_view text, std::string_view detail) override;
  Answer AskRetry(std::string_view text) override;
  void CloseDialog() override;

  void Unload();
  void MSComm1_OnComm();
  void Timer1_Timer();
  void ShowProgress();

  Messenger& messenger_;
  PortNaming naming_;
  SerialLink MSComm1;
  QTimer Timer1;
  QProgressBar* ProgressBar1;
  QLabel* LabelProcess;
  TransferMachine machine_;
  bool unloaded_ = false;
  std::string lostReason_;  // why the device went away mid-transfer, if it did
  // Progress waiting for the event loop (see SetProgress).
  int progressValue_ = 0;
  QString progressLabel_;
  bool progressQueued_ = false;
};

}  // namespace pemaro
