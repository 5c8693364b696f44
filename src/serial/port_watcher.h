// Telling when serial adapters are plugged in or pulled out, so a list of ports can follow them.
#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>

#include "port_devices.h"

class QFileSystemWatcher;

namespace pemaro {

// Watches the devices of this tool's port numbers (the settings' [Ports] devices included) and
// says which numbers gained or lost their device. It only looks whether a device exists; it never
// opens one. Linux hears of it from the folders the devices live in (/dev, and the folder of each
// device the settings name, so a test can plug a link in a folder of its own); Windows asks the
// system's list of COM ports every second.
//   PortWatcher watcher(PortNaming(settings.portDevices));
//   connect(&watcher, &PortWatcher::portsChanged, ...);
class PortWatcher : public QObject {
  Q_OBJECT
 public:
  explicit PortWatcher(PortNaming naming, QObject* parent = nullptr);
  ~PortWatcher() override;

  // The numbers whose device exists now, as last looked at.
  const QSet<int>& present() const { return present_; }

 signals:
  // Once the devices have settled: a new adapter's node and its permissions come a moment apart.
  void portsChanged(const QSet<int>& appeared, const QSet<int>& vanished);

 private:
  void startWatching();     // the platform's way of hearing of a change
  void somethingChanged();  // from the platform: look again once it has settled
  void lookAgain();
  QSet<int> lookNow() const;

  PortNaming naming_;
  QSet<int> present_;
  QTimer settle_;
  QFileSystemWatcher* folders_ = nullptr;  // Linux only
  QTimer poll_;                            // Windows only
};

}  // namespace pemaro
