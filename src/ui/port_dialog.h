// The dialog in which the user picks the serial port the transfers open.
#pragma once

#include <QDialog>
#include <QSet>
#include <vector>

#include "port_prober.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pemaro {

class PortWatcher;

// Probes ports 1 to 99 when it is created, so create a fresh one for every showing:
//   const ToolSettings settings = loadToolSettings();
//   const PortNaming naming(settings.portDevices);
//   SerialPortProber prober(naming, settings.portErrors);
//   PortWatcher watcher(naming);
//   PortDialog dialog(prober, currentPort, this, &watcher);
//   dialog.exec();
//   currentPort = dialog.port();
// The prober and the watcher must outlive the dialog.
//
// The list holds the ports that open now, each with its device and adapter. Every device that
// exists but would not open is named with its reason below it, the port in use first, and the
// port in use is named whenever it does not open, absent or not. The port in use is selected
// when listed, otherwise the first entry; the port in use changes only when OK is pressed.
// With a watcher, the list follows adapters plugged in and pulled out while it is open: all
// ports are probed again, and a port whose device appeared is marked "(new)" and selected.
class PortDialog : public QDialog {
  Q_OBJECT
 public:
  PortDialog(PortProber& prober, int currentPort, QWidget* parent = nullptr, PortWatcher* watcher = nullptr);

  // The port in use once the dialog has closed: the selected entry after OK. Cancel keeps the
  // port the dialog was opened with, whatever the list shows, even one that is not listed.
  int port() const { return port_; }

  QLabel* portLabel() const { return portLabel_; }
  // One entry a port, "COM33 — /dev/ttyUSB0 — FT232R USB UART"; its number is the item data.
  QComboBox* portList() const { return portList_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  // The selected entry's device and adapter.
  QLabel* deviceLabel() const { return deviceLabel_; }
  // The devices that would not open, one a line with its reason, the port in use first; or,
  // with nothing to list, why. Hidden when every device opened.
  QLabel* refusedLabel() const { return refusedLabel_; }

 private:
  // Probes 1 to 99 again and lists what opens; `appeared` are the numbers whose device just came.
  void listPorts(const QSet<int>& appeared);
  void onPortsChanged(const QSet<int>& appeared, const QSet<int>& vanished);
  void onPortSelected(int index);
  void onOkClicked();

  PortProber& prober_;
  int port_;
  std::vector<ProbeResult> listed_;  // one per list entry, in list order
  bool follows_ = false;             // a watcher keeps the list up to date
  QSet<int> plugged_;                // numbers whose device appeared while the dialog was open

  QLabel* portLabel_;
  QComboBox* portList_;
  QLabel* deviceLabel_;
  QLabel* refusedLabel_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace pemaro
