// How the main window runs a transfer and the port choice. Each call shows its dialog
// modally and returns only after it has closed, so tests can stand in for the real ones.
#pragma once

#include <optional>

#include "transfer_machine.h"

class QWidget;

namespace pemaro {

class TransferLauncher {
 public:
  virtual ~TransferLauncher() = default;
  // Runs one transfer on port `port`; nothing when it could not start (the user has been told why).
  virtual std::optional<TransferResult> RunTransfer(QWidget* parent, const TransferRequest& request, int port) = 0;
  // Lets the user choose a port; returns the port in use afterwards.
  virtual int ChoosePort(QWidget* parent, int currentPort) = 0;
};

}  // namespace pemaro
