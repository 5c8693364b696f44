#include "port_prober.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <chrono>
#include <mutex>

namespace pemaro {

namespace {

// What the system lists of its serial ports. Asking walks every tty device the system has (many
// milliseconds), so the answer is shared for a moment: by the 99 numbers of one probe, by the
// ports of one command; an adapter plugged in later is seen at the next look.
QList<QSerialPortInfo> AvailablePorts() {
  constexpr std::chrono::milliseconds kFresh{2000};
  static std::mutex mutex;
  static QList<QSerialPortInfo> ports;
  static std::optional<std::chrono::steady_clock::time_point> takenAt;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!takenAt || now - *takenAt > kFresh) {
    ports = QSerialPortInfo::availablePorts();
    takenAt = now;
  }
  return ports;
}

// The adapter behind a device, matched by system location; a settings path may be a symlink
// such as /dev/serial/by-id/..., so the resolved paths are compared too.
std::optional<QSerialPortInfo> InfoFor(const QString& device) {
  const QString resolved = QFileInfo(device).canonicalFilePath();
  for (const QSerialPortInfo& info : AvailablePorts()) {
    const QString location = info.systemLocation();
    if (location == device || info.portName() == device) return info;
    if (!resolved.isEmpty() && QFileInfo(location).canonicalFilePath() == resolved) return info;
  }
  return std::nullopt;
}

}  // namespace

std::string DescribeAdapter(const std::string& device) {
  const auto info = InfoFor(QString::fromStdString(device));
  if (!info) return {};
  std::string text = info->description().toStdString();
  if (!info->serialNumber().isEmpty()) {
    text += (text.empty() ? "" : ", ") + std::string("serial ") + info->serialNumber().toStdString();
  }
  return text;
}

ProbeResult SerialPortProber::Probe(int portNumber) {
  ProbeResult result;
  if (const auto problem = portErrors_.find(portNumber); problem != portErrors_.end()) {
    result.present = true;  // someone meant a device for it: worth naming, with what stops it
    result.reason = problem->second.toStdString();
    return result;
  }
  result.device = naming_.DeviceFor(portNumber);
  if (result.device.empty()) return result;  // no name: nothing to open, nothing to tell

  const QString device = QString::fromStdString(result.device);
  const OpenResult open = link_.Open(device);
  if (open.ok) {
    link_.Close();
    result.opened = true;
    result.present = true;
    if (const auto info = InfoFor(device)) {
      result.description = info->description().toStdString();
      if (info->hasVendorIdentifier()) result.vendorId = info->vendorIdentifier();
      if (info->hasProductIdentifier()) result.productId = info->productIdentifier();
    }
    return result;
  }

  result.reason = open.reason;
  // Absent devices are the normal case for most numbers and not worth naming. Neither is a
  // default device node with no serial hardware behind it (a built-in UART the board does not
  // have): it fails with a plain I/O error and the system lists no port for it. A device the
  // settings name is always worth naming: someone meant it.
  const bool fromSettings = result.device != PortNaming::DefaultDeviceFor(portNumber);
  if (open.kind == OpenFailureKind::Absent) {
    result.present = false;
  } else if (!fromSettings && open.kind == OpenFailureKind::Other && !InfoFor(device)) {
    result.present = false;
  } else {
    result.present = true;
  }
  return result;
}

}  // namespace pemaro
