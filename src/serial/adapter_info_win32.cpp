#include "adapter_info.h"

// windows.h first: the SetupAPI headers build on its types; initguid.h makes the property keys
// definitions, not declarations.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <cfgmgr32.h>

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

// A string property of the device, from its property store; empty if it has none.
QString propertyOf(HDEVINFO set, SP_DEVINFO_DATA& data, const DEVPROPKEY& key) {
  std::array<wchar_t, kTextChars> text{};
  DEVPROPTYPE propertyType = 0;
  if (SetupDiGetDevicePropertyW(set, &data, &key, &propertyType, reinterpret_cast<PBYTE>(text.data()),
                                (text.size() - 1) * sizeof(wchar_t), nullptr, 0) &&
      propertyType == DEVPROP_TYPE_STRING) {
    return QString::fromWCharArray(text.data());
  }
  return {};
}

// A string from the device's registry properties (SPDRP_*); empty if it has none.
QString registryPropertyOf(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
  std::array<wchar_t, kTextChars> text{};
  DWORD registryType = 0;
  if (SetupDiGetDeviceRegistryPropertyW(set, &data, property, &registryType, reinterpret_cast<PBYTE>(text.data()),
                                        (text.size() - 1) * sizeof(wchar_t), nullptr) &&
      registryType == REG_SZ) {
    return QString::fromWCharArray(text.data());
  }
  return {};
}

WindowsDeviceAnswers answersOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  WindowsDeviceAnswers answers;
  answers.busReportedDescription = propertyOf(set, data, DEVPKEY_Device_BusReportedDeviceDesc);
  answers.friendlyName = registryPropertyOf(set, data, SPDRP_FRIENDLYNAME);
  answers.deviceDescription = registryPropertyOf(set, data, SPDRP_DEVICEDESC);
  answers.service = registryPropertyOf(set, data, SPDRP_SERVICE);
  std::array<wchar_t, kTextChars> id{};
  if (SetupDiGetDeviceInstanceIdW(set, &data, id.data(), id.size() - 1, nullptr))
    answers.instanceId = QString::fromWCharArray(id.data());
  ULONG status = 0;
  ULONG problem = 0;
  if (CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM) != 0)
    answers.problemCode = static_cast<unsigned>(problem);
  return answers;
}

// The system's class of ports (COM and LPT) lists each device with the COM name its driver
// gave; the one whose name is asked for is read.
class SetupApiRecords : public WindowsDeviceRecords {
 public:
  [[nodiscard]] std::optional<WindowsDeviceAnswers> answersFor(const QString& portName) const override {
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<WindowsDeviceAnswers> found;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
      if (portNameOf(set, data).compare(portName, Qt::CaseInsensitive) == 0) found = answersOf(set, data);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
  }
};

}  // namespace

const AdapterLookup& systemAdapterLookup() {
  static const WindowsAdapterLookup lookup(std::make_shared<SetupApiRecords>());
  return lookup;
}

}  // namespace pemaro
