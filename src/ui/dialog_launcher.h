// How the main window opens the transfer and the port dialogs. Each call creates the dialog
// afresh, shows it modally and returns only after it has closed.
#pragma once

class QWidget;

namespace pemaro {

class DialogLauncher {
 public:
  virtual ~DialogLauncher() = default;
  // FormProcess: runs one transfer, a read when IsReading is set, else a write; sets TransferOk.
  virtual void ShowTransfer(QWidget* parent) = 0;
  // FormComPort: lets the user choose ComPortNumber.
  virtual void ShowPortChoice(QWidget* parent) = 0;
};

}  // namespace pemaro
