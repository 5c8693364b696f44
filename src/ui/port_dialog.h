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
//   SerialPortProber prober(PortNaming(LoadToolSettings().portDevices));
//   PortDialog dialog(prober, currentPort, this);
//   dialog.exec();
//   currentPort = dialog.port();
// The prober must outlive the dialog.
class PortDialog : public QDialog {
  Q_OBJECT
 public:
  PortDialog(PortProber& prober, int currentPort, QWidget* parent = nullptr);

  // The port in use once the dialog has closed: the chosen one after OK. When the port in use
  // could not be opened, the first one listed takes its place as the dialog opens, Cancel or not.
  int port() const { return port_; }

  QLabel* portLabel() const { return portLabel_; }
  QComboBox* portList() const { return portList_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* deviceLabel() const { return deviceLabel_; }  // the selected entry's device and adapter
  QLabel* noPortLabel() const { return noPortLabel_; }  // why the list is empty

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
  QLabel* noPortLabel_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace pemaro
