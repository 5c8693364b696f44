#include "adapter_info.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <chrono>
#include <mutex>

namespace pemaro {

namespace {

// What the system lists of its serial ports. Asking walks every tty device the system has (many
// milliseconds), so the answer is shared for a moment: by the 99 numbers of one probe, by the
// ports of one command; an adapter plugged in later is seen at the next look.
struct Listing {
  std::mutex mutex;
  QList<QSerialPortInfo> ports;
  std::optional<std::chrono::steady_clock::time_point> takenAt;
};

Listing& listing() {
  static Listing shared;
  return shared;
}

QList<QSerialPortInfo> availablePorts() {
  constexpr std::chrono::milliseconds kFresh{2000};
  Listing& l = listing();
  const std::lock_guard<std::mutex> lock(l.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!l.takenAt || now - *l.takenAt > kFresh) {
    l.ports = QSerialPortInfo::availablePorts();
    l.takenAt = now;
  }
  return l.ports;
}

}  // namespace

void forgetAdapterListing() {
  Listing& l = listing();
  const std::lock_guard<std::mutex> lock(l.mutex);
  l.takenAt.reset();
}

// Matched by system location; a settings path may be a symlink such as /dev/serial/by-id/...,
// so the resolved paths are compared too.
std::optional<AdapterInfo> adapterInfoFor(const QString& device) {
  const QString resolved = QFileInfo(device).canonicalFilePath();
  for (const QSerialPortInfo& info : availablePorts()) {
    const QString location = info.systemLocation();
    const bool same = location == device || info.portName() == device ||
                      (!resolved.isEmpty() && QFileInfo(location).canonicalFilePath() == resolved);
    if (!same) continue;
    AdapterInfo adapter{info.description(), info.serialNumber(), std::nullopt, std::nullopt};
    if (info.hasVendorIdentifier()) adapter.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier()) adapter.productId = info.productIdentifier();
    return adapter;
  }
  return std::nullopt;
}

}  // namespace pemaro
