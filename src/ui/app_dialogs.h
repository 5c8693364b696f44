// The program's own dialog launcher: reads the settings afresh for every dialog, so a
// technician can fix the settings file without restarting, and refuses a transfer with a
// clear message when the settings are bad.
#pragma once

#include "dialog_launcher.h"
#include "shared_state.h"

namespace pemaro {

class Messenger;

class AppDialogs : public DialogLauncher {
 public:
  AppDialogs(SharedState& shared, Messenger& messenger) : shared_(shared), messenger_(messenger) {}

  void ShowTransfer(QWidget* parent) override;
  void ShowPortChoice(QWidget* parent) override;

 private:
  SharedState& shared_;
  Messenger& messenger_;
};

}  // namespace pemaro
