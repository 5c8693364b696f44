#include "port_watcher.h"

namespace pemaro {

namespace {

// COM ports are no files to watch; asking the system for 99 names is cheap enough every second.
constexpr int kPollMilliseconds = 1000;

}  // namespace

void PortWatcher::startWatching() {
  poll_.setInterval(kPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, &PortWatcher::somethingChanged);
  poll_.start();
}

}  // namespace pemaro
