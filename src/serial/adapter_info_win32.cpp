#include "adapter_info.h"

// windows.h first: the SetupAPI headers build on its types; initguid.h makes the property keys
// definitions, not declarations.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <QRegularExpression>
#include <array>

namespace pemaro {

namespace {

constexpr DWORD kTextChars = 512;

// The "PortName" the driver gave the device ("COM3"), from its device key.
QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  std::array<wchar_t, 64> name{};
  DWORD size = (name.size() - 1) * sizeof(wchar_t);
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name.data()), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(name.data()) : QString();
}

// What the adapter itself says it is ("FT232R USB UART"); the driver's wording ("USB Serial
// Port") where the bus reported nothing.
QString descriptionOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  std::array<wchar_t, kTextChars> text{};
  DEVPROPTYPE propertyType = 0;
  if (SetupDiGetDevicePropertyW(set, &data, &DEVPKEY_Device_BusReportedDeviceDesc, &propertyType,
                                reinterpret_cast<PBYTE>(text.data()), (text.size() - 1) * sizeof(wchar_t), nullptr,
                                0) &&
      propertyType == DEVPROP_TYPE_STRING && text[0] != 0) {
    return QString::fromWCharArray(text.data());
  }
  text.fill(0);
  DWORD registryType = 0;
  if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &registryType,
                                        reinterpret_cast<PBYTE>(text.data()), (text.size() - 1) * sizeof(wchar_t),
                                        nullptr) &&
      registryType == REG_SZ) {
    return QString::fromWCharArray(text.data());
  }
  return {};
}

// The USB identifiers in the device's instance id: "USB\VID_0403&PID_6001\A1B2C3" or
// "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000".
void addUsbIds(HDEVINFO set, SP_DEVINFO_DATA& data, AdapterInfo& adapter) {
  std::array<wchar_t, kTextChars> id{};
  if (!SetupDiGetDeviceInstanceIdW(set, &data, id.data(), id.size() - 1, nullptr)) return;
  static const QRegularExpression ids(QStringLiteral("VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = ids.match(QString::fromWCharArray(id.data()));
  if (!match.hasMatch()) return;
  adapter.vendorId = static_cast<quint16>(match.captured(1).toUInt(nullptr, 16));
  adapter.productId = static_cast<quint16>(match.captured(2).toUInt(nullptr, 16));
}

}  // namespace

// The system's class of ports (COM and LPT) lists each device with the COM name its driver gave.
std::optional<AdapterInfo> adapterInfoFor(const QString& device) {
  QString name = device;
  if (name.startsWith(QLatin1String("\\\\.\\"))) name = name.mid(4);
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<AdapterInfo> found;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    if (portNameOf(set, data).compare(name, Qt::CaseInsensitive) != 0) continue;
    AdapterInfo adapter;
    adapter.description = descriptionOf(set, data);
    addUsbIds(set, data, adapter);
    found = adapter;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// Asked afresh each time: the listing is quick here.
void forgetAdapterListing() {}

}  // namespace pemaro
