#include "adapter_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace pemaro {

namespace {

// A sysfs attribute's text without its line end; empty where the file is not there.
QString attribute(const QString& folder, const char* name) {
  QFile file(folder + QLatin1Char('/') + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).trimmed();
}

std::optional<quint16> hexId(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok, 16);
  if (!ok || value > 0xFFFF) return std::nullopt;
  return static_cast<quint16>(value);
}

// The name of the driver a sysfs folder's `driver` link points at ("ftdi_sio"); empty if none.
// The serial core's own port and controller devices (bus serial-base, kernels from 6.5 on)
// stand between a UART and the device it is on; their drivers name no hardware.
QString driverOf(const QString& folder) {
  const QFileInfo link(folder + QStringLiteral("/driver"));
  if (!link.isSymLink() || link.symLinkTarget().contains(QLatin1String("/bus/serial-base/"))) return {};
  return QFileInfo(link.symLinkTarget()).fileName();
}

}  // namespace

// /sys/class/tty/<name>/device is the port's device. For a USB adapter, its folders upward hold
// the interface (bInterfaceNumber, bound to the adapter's driver) and then the USB device
// (idVendor, idProduct, manufacturer, product, serial). A tty with no device (a pty, a virtual
// console) has no adapter; nor has a built-in UART slot the board does not fill (its serial
// core type is 0, "unknown").
std::optional<AdapterInfo> SysfsAdapterLookup::adapterFor(const QString& device) const {
  const QString resolved = QFileInfo(device).canonicalFilePath();
  const QString name = QFileInfo(resolved.isEmpty() ? device : resolved).fileName();
  if (name.isEmpty()) return std::nullopt;
  const QString entry = root_ + QStringLiteral("/class/tty/") + name;
  const QString portDevice = QFileInfo(entry + QStringLiteral("/device")).canonicalFilePath();
  if (portDevice.isEmpty()) return std::nullopt;
  if (attribute(entry, "type") == QLatin1String("0")) return std::nullopt;

  AdapterInfo adapter;
  const QString top = QFileInfo(root_).canonicalFilePath();
  for (QString folder = portDevice; folder.size() > top.size() && folder.startsWith(top);
       folder = QFileInfo(folder).path()) {
    if (adapter.driver.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/bInterfaceNumber")))
      adapter.driver = driverOf(folder);
    if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
      adapter.vendorId = hexId(attribute(folder, "idVendor"));
      adapter.productId = hexId(attribute(folder, "idProduct"));
      adapter.manufacturer = attribute(folder, "manufacturer");
      adapter.description = attribute(folder, "product");
      adapter.serialNumber = attribute(folder, "serial");
      break;
    }
  }
  // Not on USB (a built-in or PCI UART): the driver of the device the port is on.
  for (QString folder = portDevice; adapter.driver.isEmpty() && folder.size() > top.size() && folder.startsWith(top);
       folder = QFileInfo(folder).path()) {
    adapter.driver = driverOf(folder);
  }
  return adapter;
}

std::optional<AdapterInfo> WindowsAdapterLookup::adapterFor(const QString& device) const {
  QString name = device;
  if (name.startsWith(QLatin1String(R"(\\.\)"))) name = name.mid(4);
  const std::optional<WindowsDeviceAnswers> answers = records_->answersFor(name);
  if (!answers) return std::nullopt;

  AdapterInfo adapter;
  // What the adapter itself says first; then what Device Manager shows, without the COM name
  // it adds; then the driver's wording.
  static const QRegularExpression comSuffix(QStringLiteral("\\s*\\(COM\\d+\\)$"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString friendly = answers->friendlyName;
  friendly.remove(comSuffix);
  if (!answers->busReportedDescription.isEmpty())
    adapter.description = answers->busReportedDescription;
  else if (!friendly.isEmpty())
    adapter.description = friendly;
  else
    adapter.description = answers->deviceDescription;
  adapter.driver = answers->service;
  adapter.driverProblem = answers->problemCode;

  // "USB\VID_0403&PID_6001\A1B2C3" or "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000".
  static const QRegularExpression ids(QStringLiteral("VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = ids.match(answers->instanceId);
  if (match.hasMatch()) {
    adapter.vendorId = hexId(match.captured(1));
    adapter.productId = hexId(match.captured(2));
  }
  return adapter;
}

// The configuration manager's problem codes (CM_PROB_*) a serial adapter meets most: a
// counterfeit chip refused by its maker's newer driver shows as code 10 or 43, a missing driver
// as 28.
QString driverProblemText(unsigned code) {
  QString what;
  switch (code) {
    case 10: what = QStringLiteral("its driver failed to start"); break;
    case 22: what = QStringLiteral("it is disabled in Device Manager"); break;
    case 28: what = QStringLiteral("no driver is installed for it"); break;
    case 31: what = QStringLiteral("its driver could not be loaded"); break;
    case 43: what = QStringLiteral("Windows stopped it after it reported a problem"); break;
    case 52: what = QStringLiteral("its driver is not signed"); break;
    default: what = QStringLiteral("Device Manager reports a problem with it"); break;
  }
  return what + QStringLiteral(" (code %1)").arg(code);
}

#if !defined(_WIN32)
const AdapterLookup& systemAdapterLookup() {
  static const SysfsAdapterLookup lookup;
  return lookup;
}
#endif

std::optional<AdapterInfo> adapterInfoFor(const QString& device) { return systemAdapterLookup().adapterFor(device); }

}  // namespace pemaro
