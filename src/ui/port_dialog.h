// The dialog in which the user picks the serial port the transfers open.
#pragma once

#include <QDialog>
#include <vector>

#include "port_prober.h"
#include "shared_state.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pemaro {

// Probes ports 1 to 99 when it is created, so create a fresh one for every showing:
//   SerialPortProber prober(PortNaming(LoadToolSettings().portDevices));
//   FormComPort dialog(Shared(), prober, this);
//   dialog.exec();
// OK stores the chosen number in state.ComPortNumber. The prober must outlive the dialog.
class FormComPort : public QDialog {
  Q_OBJECT
 public:
  FormComPort(SharedState& state, PortProber& prober, QWidget* parent = nullptr);

  QLabel* LabelComPort() const { return labelComPort_; }
  QComboBox* ComboComPort() const { return comboComPort_; }
  QPushButton* CommandOk() const { return commandOk_; }
  QPushButton* CommandCancel() const { return commandCancel_; }
  QLabel* LabelDevice() const { return labelDevice_; }  // the selected entry's device and adapter
  QLabel* LabelNoPort() const { return labelNoPort_; }  // why the list is empty

 private:
  void Form_Load();
  void ComboComPort_Click(int index);
  void CommandOk_Click();
  void CommandCancel_Click();

  SharedState& state_;
  PortProber& prober_;
  std::vector<ProbeResult> listed_;  // one per list entry, in list order

  QLabel* labelComPort_;
  QComboBox* comboComPort_;
  QLabel* labelDevice_;
  QLabel* labelNoPort_;
  QPushButton* commandOk_;
  QPushButton* commandCancel_;
};

}  // namespace pemaro
