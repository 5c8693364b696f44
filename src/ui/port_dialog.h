// The dialog in which the user picks the serial port the transfers open.
#pragma once

#include <QDialog>
#include <QSet>
#include <map>
#include <memory>
#include <vector>

#include "port_prober.h"
#include "radio_finder.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pemaro {

class Messenger;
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
//
// With enableFinding(), a "Find radio" button sends the handshake to the listed ports the radio
// finder may ask (a USB-serial adapter, or a port the technician named), one at a time, after
// the technician has confirmed what will be sent where. Each entry says what its port showed as
// it comes; the first port where a radio answered is selected. The window stays live meanwhile;
// the button stops the find, and so does closing the dialog.
class PortDialog : public QDialog {
  Q_OBJECT
 public:
  PortDialog(PortProber& prober, int currentPort, QWidget* parent = nullptr, PortWatcher* watcher = nullptr);

  // The port in use once the dialog has closed: the selected entry after OK. Cancel keeps the
  // port the dialog was opened with, whatever the list shows, even one that is not listed.
  int port() const { return port_; }

  // Shows the "Find radio" button, which asks `candidates` (findCandidates) that are listed, and
  // asks `messenger` to confirm first. `adapters` must outlive the dialog.
  void enableFinding(Messenger& messenger, ServiceModeWord serviceModeWord, std::vector<FindCandidate> candidates,
                     const AdapterLookup& adapters = systemAdapterLookup());
  // A find is under way.
  bool isFinding() const { return finder_ && finder_->isRunning(); }

  QLabel* portLabel() const { return portLabel_; }
  // One entry a port, "COM33 — /dev/ttyUSB0 — FT232R USB UART"; its number is the item data.
  QComboBox* portList() const { return portList_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  // "Find radio"; "Stop finding" while a find is under way. Hidden without enableFinding().
  QPushButton* findButton() const { return findButton_; }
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
  void onFindClicked();
  void onPortFound(const PortFinding& finding);
  void onFindFinished();
  void done(int result) override;
  // The entry of port n, if listed, says again what is known of it (and what a find showed).
  void relabel(int n);

  PortProber& prober_;
  int port_;
  std::vector<ProbeResult> listed_;  // one per list entry, in list order
  bool follows_ = false;             // a watcher keeps the list up to date
  QSet<int> plugged_;                // numbers whose device appeared while the dialog was open

  Messenger* messenger_ = nullptr;         // set by enableFinding
  std::unique_ptr<RadioFinder> finder_;    // set by enableFinding
  std::vector<FindCandidate> candidates_;  // what a find may ask, before the list is looked at
  std::map<int, QString> found_;           // what the last find showed per port, in its entry
  int answered_ = 0;                       // the first port where a radio answered in that find
  bool relistAfterFind_ = false;           // ports came or went during the find
  QSet<int> appearedDuringFind_;           // and these appeared

  QLabel* portLabel_;
  QComboBox* portList_;
  QLabel* deviceLabel_;
  QLabel* refusedLabel_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  QPushButton* findButton_;
};

}  // namespace pemaro
