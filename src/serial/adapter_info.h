// What the system knows of the adapter behind one serial device: its description, maker, serial
// number, USB identifiers and driver, and on Windows a driver problem the system reports. Asked
// of that one device only, never by listing every port: on Linux its own entry in sysfs, on
// Windows its entry in SetupAPI's class of ports. Nothing found is taken as "not known".
#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace pemaro {

struct AdapterInfo {
  QString description;  // what the adapter says it is ("FT232R USB UART")
  QString manufacturer;
  QString serialNumber;
  std::optional<quint16> vendorId;
  std::optional<quint16> productId;
  QString driver;  // the driver bound to it: "ftdi_sio", "ch341", "cdc_acm"; on Windows its service
  // The system's problem code for the device (Windows Device Manager's "Code 10" and the like);
  // nothing when it reports none.
  std::optional<unsigned> driverProblem;
};

// The one seam between the tool and the system's device records.
class AdapterLookup {
 public:
  virtual ~AdapterLookup() = default;
  // The adapter behind a device path or port name; nothing when the system knows none for it.
  [[nodiscard]] virtual std::optional<AdapterInfo> adapterFor(const QString& device) const = 0;
};

// Linux: the device's own sysfs entry under a root folder ("/sys" on the machine; a fabricated
// tree in tests). A link such as /dev/serial/by-id/... is followed to the device it names.
class SysfsAdapterLookup : public AdapterLookup {
 public:
  explicit SysfsAdapterLookup(QString sysRoot = QStringLiteral("/sys")) : root_(std::move(sysRoot)) {}
  [[nodiscard]] std::optional<AdapterInfo> adapterFor(const QString& device) const override;

 private:
  QString root_;
};

// Windows: what SetupAPI and the configuration manager answer for the device of one COM name.
struct WindowsDeviceAnswers {
  QString busReportedDescription;  // what the adapter itself says ("FT232R USB UART")
  QString friendlyName;            // what Device Manager shows ("USB Serial Port (COM3)")
  QString deviceDescription;       // the driver's wording ("USB Serial Port")
  QString instanceId;              // "USB\VID_0403&PID_6001\A1B2C3"
  QString service;                 // the driver's service ("FTDIBUS", "usbser")
  std::optional<unsigned> problemCode;
};

// The answers for one COM name ("COM3"); nothing when no port of that name is there.
class WindowsDeviceRecords {
 public:
  virtual ~WindowsDeviceRecords() = default;
  [[nodiscard]] virtual std::optional<WindowsDeviceAnswers> answersFor(const QString& portName) const = 0;
};

// Windows: the adapter made of the records' answers, so the reading of them can be tested on
// recorded answers where the system itself cannot be asked.
class WindowsAdapterLookup : public AdapterLookup {
 public:
  explicit WindowsAdapterLookup(std::shared_ptr<const WindowsDeviceRecords> records) : records_(std::move(records)) {}
  [[nodiscard]] std::optional<AdapterInfo> adapterFor(const QString& device) const override;

 private:
  std::shared_ptr<const WindowsDeviceRecords> records_;
};

// The lookup of this system: sysfs on Linux, SetupAPI on Windows.
const AdapterLookup& systemAdapterLookup();

// The adapter behind a device path or port name, asked of this system.
std::optional<AdapterInfo> adapterInfoFor(const QString& device);

// A driver problem code in words, for the technician: "its driver failed to start (code 10)".
QString driverProblemText(unsigned code);

}  // namespace pemaro
