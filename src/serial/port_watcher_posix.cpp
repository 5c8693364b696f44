#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include "port_watcher.h"

namespace pemaro {

namespace {

// The folders the devices of ports 1 to 99 live in: /dev for the default names, and whatever
// folders the settings point into (/dev/serial/by-id, a test's own).
QStringList foldersOf(const PortNaming& naming) {
  QStringList folders;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    const std::string device = naming.deviceFor(n);
    if (device.empty()) continue;
    const QString folder = QFileInfo(QString::fromStdString(device)).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  return folders;
}

}  // namespace

void PortWatcher::startWatching() {
  folders_ = new QFileSystemWatcher(this);
  const QStringList wanted = foldersOf(naming_);
  auto watchWhatExists = [this, wanted] {
    // A folder such as /dev/serial/by-id is made with the first adapter: taken up once it exists.
    QStringList missing;
    for (const QString& folder : wanted) {
      if (!folders_->directories().contains(folder) && QFileInfo(folder).isDir()) missing << folder;
    }
    if (!missing.isEmpty()) folders_->addPaths(missing);
  };
  watchWhatExists();
  connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this, watchWhatExists] {
    watchWhatExists();
    somethingChanged();
  });
}

}  // namespace pemaro
