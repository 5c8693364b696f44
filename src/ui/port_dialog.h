// The dialog in which the user picks the serial port the transfers open.
#pragma once

#include <QDialog>
#include <vector>

#include "port_prober.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pemaro {

// Probes ports 1 to 99 when it is created, so create a fresh one for every showing:
//   const ToolSettings settings = loadToolSettings();
//   SerialPortProber prober(PortNaming(settings.portDevices), settings.portErrors);
//   PortDialog dialog(prober, currentPort, this);
//   dialog.exec();
//   currentPort = dialog.port();
// The prober must outlive the dialog.
//
// The list holds the ports that open now. Every device that exists but would not open is named
// with its reason below it, the port in use first, and the port in use is named whenever it does
// not open, absent or not. The port in use changes only when OK is pressed on a listed entry.
class PortDialog : public QDialog {
  Q_OBJECT
 public:
  PortDialog(PortProber& prober, int currentPort, QWidget* parent = nullptr);

  // The port in use once the dialog has closed: the chosen entry after OK. Cancel keeps the
  // port the dialog was opened with, whatever the list shows; so does OK while no entry is
  // chosen (the port in use would not open, so nothing is selected as the dialog opens).
  int port() const { return port_; }

  QLabel* portLabel() const { return portLabel_; }
  QComboBox* portList() const { return portList_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  // The selected entry's device and adapter; with no entry chosen, that OK and Cancel keep the port in use.
  QLabel* deviceLabel() const { return deviceLabel_; }
  // The devices that would not open, one a line with its reason, the port in use first; or,
  // with nothing to list, why. Hidden when every device opened.
  QLabel* refusedLabel() const { return refusedLabel_; }

 private:
  void listPorts();
  void onPortSelected(int index);
  void onOkClicked();

  PortProber& prober_;
  int port_;
  std::vector<ProbeResult> listed_;  // one per list entry, in list order

  QLabel* portLabel_;
  QComboBox* portList_;
  QLabel* deviceLabel_;
  QLabel* refusedLabel_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace pemaro
