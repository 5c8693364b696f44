#include "port_watcher.h"

namespace pemaro {

namespace {

// A new USB adapter's node appears before udev has given it its group; probing at once would
// find it refused.
constexpr int kSettleMilliseconds = 300;

}  // namespace

PortWatcher::PortWatcher(PortNaming naming, QObject* parent) : QObject(parent), naming_(std::move(naming)) {
  present_ = lookNow();
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMilliseconds);
  connect(&settle_, &QTimer::timeout, this, &PortWatcher::lookAgain);
  startWatching();
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::somethingChanged() { settle_.start(); }

void PortWatcher::lookAgain() {
  const QSet<int> now = lookNow();
  if (now == present_) return;
  const QSet<int> appeared = QSet<int>(now).subtract(present_);
  const QSet<int> vanished = QSet<int>(present_).subtract(now);
  present_ = now;
  emit portsChanged(appeared, vanished);
}

QSet<int> PortWatcher::lookNow() const {
  QSet<int> present;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    if (deviceExists(naming_.deviceFor(n))) present.insert(n);
  }
  return present;
}

}  // namespace pemaro
