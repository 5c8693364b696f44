// The program's own launcher: reads the settings afresh for every transfer and port choice,
// so a technician can fix the settings file without restarting, and refuses a transfer with a
// clear message when the settings are bad.
#pragma once

#include "transfer_launcher.h"

namespace pemaro {

class Messenger;

class AppLauncher : public TransferLauncher {
 public:
  explicit AppLauncher(Messenger& messenger) : messenger_(messenger) {}

  std::optional<TransferResult> RunTransfer(QWidget* parent, const TransferRequest& request, int port) override;
  int ChoosePort(QWidget* parent, int currentPort) override;

 private:
  Messenger& messenger_;
};

}  // namespace pemaro
