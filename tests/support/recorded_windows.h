// What Windows' device records answered for the serial adapters technicians meet most, as
// recorded, by COM name: the reading of them is tested where the system itself cannot be asked.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "adapter_info.h"

namespace pemaro::test_support {

class RecordedWindows : public WindowsDeviceRecords {
 public:
  explicit RecordedWindows(std::map<QString, WindowsDeviceAnswers> answers) : answers_(std::move(answers)) {}
  [[nodiscard]] std::optional<WindowsDeviceAnswers> answersFor(const QString& portName) const override {
    const auto found = answers_.find(portName.toUpper());
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<QString, WindowsDeviceAnswers> answers_;
};

// COM3: an FTDI cable, well. COM4: a CH340 under the maker's driver. COM5: a counterfeit PL2303
// that the maker's newer driver refuses to start (code 10), with no name of its own on the bus.
// COM6: a Prolific adapter whose driver was removed (code 28). COM7: a cable that is a USB
// communications device (CDC ACM), under Windows' own usbser.
inline std::map<QString, WindowsDeviceAnswers> commonAdapters() {
  return {
      {QStringLiteral("COM3"),
       {QStringLiteral("FT232R USB UART"), QStringLiteral("USB Serial Port (COM3)"), QStringLiteral("USB Serial Port"),
        QStringLiteral("FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000"), QStringLiteral("FTDIBUS"), std::nullopt}},
      {QStringLiteral("COM4"),
       {QStringLiteral("USB Serial"), QStringLiteral("USB-SERIAL CH340 (COM4)"), QStringLiteral("USB-SERIAL CH340"),
        QStringLiteral("USB\\VID_1A86&PID_7523\\5&1C3F2E4&0&3"), QStringLiteral("CH341SER_A64"), std::nullopt}},
      {QStringLiteral("COM5"),
       {QString(), QStringLiteral("Prolific USB-to-Serial Comm Port (COM5)"),
        QStringLiteral("Prolific USB-to-Serial Comm Port"), QStringLiteral("USB\\VID_067B&PID_2303\\5&2A3B&0&2"),
        QStringLiteral("Ser2pl"), 10u}},
      {QStringLiteral("COM6"),
       {QString(), QString(), QStringLiteral("Prolific USB-to-Serial Comm Port"),
        QStringLiteral("USB\\VID_067B&PID_23A3\\6&11D4A2B&0&1"), QString(), 28u}},
      {QStringLiteral("COM7"),
       {QStringLiteral("Radio Cable"), QStringLiteral("USB Serial Device (COM7)"), QStringLiteral("USB Serial Device"),
        QStringLiteral("USB\\VID_2341&PID_0043\\8573931313235130D1E1"), QStringLiteral("usbser"), std::nullopt}},
  };
}

inline std::shared_ptr<const WindowsAdapterLookup> commonAdaptersLookup() {
  return std::make_shared<WindowsAdapterLookup>(std::make_shared<RecordedWindows>(commonAdapters()));
}

}  // namespace pemaro::test_support
