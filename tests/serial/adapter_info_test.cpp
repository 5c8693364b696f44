// The adapter behind one device, read from a sysfs tree laid out as the kernel lays out each kind
// of port (USB-serial adapters, a modem-class adapter, built-in UARTs, ptys), and from recorded
// answers of Windows' device records.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <filesystem>
#include <map>

#include "adapter_info.h"
#include "port_prober.h"
#include "recorded_windows.h"

namespace pemaro {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in a temporary folder and a /dev beside it.
class SysfsTree {
 public:
  SysfsTree() { EXPECT_TRUE(dir_.isValid()); }
  [[nodiscard]] QString Root() const { return dir_.filePath(QStringLiteral("sys")); }
  [[nodiscard]] QString Dev(const QString& name) const { return dir_.filePath(QStringLiteral("dev/") + name); }

  void Write(const QString& path, const QByteArray& text) const {
    const QString full = Root() + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text + '\n');
  }
  void Folder(const QString& path) const { QDir().mkpath(Root() + QLatin1Char('/') + path); }
  // A symbolic link at `path` (under the root) to `target` (relative, as the kernel makes them).
  void Link(const QString& path, const QString& target) const {
    const QString full = Root() + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).path());
    fs::create_symlink(target.toStdString(), full.toStdString());
  }
  // /sys/class/tty/<name> for a tty under the device folder `device` (empty: a virtual tty).
  void Tty(const QString& name, const QString& device) const {
    const QString ttyFolder =
        (device.isEmpty() ? QStringLiteral("devices/virtual") : device) + QStringLiteral("/tty/") + name;
    Folder(ttyFolder);
    if (!device.isEmpty()) Link(ttyFolder + QStringLiteral("/device"), QStringLiteral("../.."));
    Link(QStringLiteral("class/tty/") + name, QStringLiteral("../../") + ttyFolder);
  }
  // The device node itself, so a link to it resolves as on the machine.
  void Node(const QString& name) const {
    QDir().mkpath(QFileInfo(Dev(name)).path());
    QFile file(Dev(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

 private:
  QTemporaryDir dir_;
};

struct UsbAdapter {
  const char* tty;
  const char* interfaceDriver;
  const char* portDriver;  // the usb-serial port's own driver; null where the tty hangs off the interface (ACM)
  const char* vendorId;
  const char* productId;
  const char* manufacturer;  // null: the adapter reports none
  const char* product;
  const char* serial;
  quint16 vendor;
  quint16 productNumber;
};

// USB bus 1, one port each: /sys/devices/pci0000:00/0000:00:14.0/usb1/1-<n>.
void AddUsb(const SysfsTree& tree, int n, const UsbAdapter& a) {
  const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(n);
  const QString iface = usb + QStringLiteral("/1-%1:1.0").arg(n);
  tree.Write(usb + QStringLiteral("/idVendor"), a.vendorId);
  tree.Write(usb + QStringLiteral("/idProduct"), a.productId);
  if (a.manufacturer) tree.Write(usb + QStringLiteral("/manufacturer"), a.manufacturer);
  if (a.product) tree.Write(usb + QStringLiteral("/product"), a.product);
  if (a.serial) tree.Write(usb + QStringLiteral("/serial"), a.serial);
  tree.Write(iface + QStringLiteral("/bInterfaceNumber"), "00");
  tree.Link(iface + QStringLiteral("/driver"),
            QStringLiteral("../../../../../../bus/usb/drivers/") + QLatin1String(a.interfaceDriver));
  QString port = iface;
  if (a.portDriver) {
    port = iface + QLatin1Char('/') + QLatin1String(a.tty);
    tree.Link(port + QStringLiteral("/driver"),
              QStringLiteral("../../../../../../../bus/usb-serial/drivers/") + QLatin1String(a.portDriver));
  }
  tree.Tty(QLatin1String(a.tty), port);
  tree.Node(QLatin1String(a.tty));
}

const UsbAdapter kAdapters[] = {
    {"ttyUSB0", "ftdi_sio", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3", 0x0403, 0x6001},
    {"ttyUSB1", "ch341", "ch341-uart", "1a86", "7523", nullptr, "USB Serial", nullptr, 0x1a86, 0x7523},
    {"ttyUSB2", "pl2303", "pl2303", "067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller", nullptr,
     0x067b, 0x2303},
    {"ttyUSB3", "cp210x", "cp210x", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001",
     0x10c4, 0xea60},
    {"ttyACM0", "cdc_acm", nullptr, "2341", "0043", "Arduino (www.arduino.cc)", "USB Serial", "7573530303035", 0x2341,
     0x0043},
};

class SysfsAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    int n = 1;
    for (const UsbAdapter& a : kAdapters) AddUsb(tree_, n++, a);
    // A built-in UART the board has (serial core type 4, a 16550A) and a slot it does not fill.
    tree_.Tty(QStringLiteral("ttyS0"), QStringLiteral("devices/pnp0/00:05"));
    tree_.Write(QStringLiteral("devices/pnp0/00:05/tty/ttyS0/type"), "4");
    tree_.Link(QStringLiteral("devices/pnp0/00:05/driver"), QStringLiteral("../../../bus/pnp/drivers/serial"));
    tree_.Tty(QStringLiteral("ttyS1"), QStringLiteral("devices/platform/serial8250"));
    tree_.Write(QStringLiteral("devices/platform/serial8250/tty/ttyS1/type"), "0");
    tree_.Link(QStringLiteral("devices/platform/serial8250/driver"),
               QStringLiteral("../../../bus/platform/drivers/serial8250"));
    // The same on a kernel whose serial core puts its own port and controller devices (bus
    // serial-base) between the UART and the device it is on.
    const QString pnp = QStringLiteral("devices/pnp0/00:06");
    tree_.Tty(QStringLiteral("ttyS2"), pnp + QStringLiteral("/00:06:0/00:06:0.0"));
    tree_.Write(pnp + QStringLiteral("/00:06:0/00:06:0.0/tty/ttyS2/type"), "4");
    tree_.Link(pnp + QStringLiteral("/00:06:0/00:06:0.0/driver"),
               QStringLiteral("../../../../../bus/serial-base/drivers/port"));
    tree_.Link(pnp + QStringLiteral("/00:06:0/driver"), QStringLiteral("../../../../bus/serial-base/drivers/ctrl"));
    tree_.Link(pnp + QStringLiteral("/driver"), QStringLiteral("../../../bus/pnp/drivers/serial"));
    // A legacy pty: a tty with no device behind it.
    tree_.Tty(QStringLiteral("ptyp0"), QString());
    tree_.Node(QStringLiteral("ptyp0"));
  }

  SysfsTree tree_;
  SysfsAdapterLookup lookup_{tree_.Root()};
};

TEST_F(SysfsAdapters, EachUsbAdapterIsNamedWithItsIdsMakerSerialAndInterfaceDriver) {
  for (const UsbAdapter& a : kAdapters) {
    SCOPED_TRACE(a.tty);
    const std::optional<AdapterInfo> info = lookup_.adapterFor(tree_.Dev(QLatin1String(a.tty)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->vendorId, a.vendor);
    EXPECT_EQ(info->productId, a.productNumber);
    EXPECT_EQ(info->description, QLatin1String(a.product));
    EXPECT_EQ(info->manufacturer, a.manufacturer ? QLatin1String(a.manufacturer) : QString());
    EXPECT_EQ(info->serialNumber, a.serial ? QLatin1String(a.serial) : QString());
    EXPECT_EQ(info->driver, QLatin1String(a.interfaceDriver));
    EXPECT_FALSE(info->driverProblem.has_value());
  }
}

// The settings may name a device by its stable link; the link is followed to the tty it means.
TEST_F(SysfsAdapters, AByIdLinkIsFollowedToItsDevice) {
  const QString byId = tree_.Dev(QStringLiteral("serial/by-id/usb-1a86_USB_Serial-if00-port0"));
  QDir().mkpath(QFileInfo(byId).path());
  fs::create_symlink("../../ttyUSB1", byId.toStdString());
  const std::optional<AdapterInfo> info = lookup_.adapterFor(byId);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->driver, QStringLiteral("ch341"));
  EXPECT_EQ(info->vendorId, 0x1a86);
}

TEST_F(SysfsAdapters, ABuiltInUartHasItsDriverAndNoUsbIds) {
  for (const QString& device : {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS2")}) {
    SCOPED_TRACE(device.toStdString());
    const std::optional<AdapterInfo> info = lookup_.adapterFor(device);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->driver, QStringLiteral("serial"));
    EXPECT_FALSE(info->vendorId.has_value());
    EXPECT_TRUE(info->description.isEmpty());
  }
}

// No adapter: an empty UART slot, a tty with no device, a name sysfs has no entry for.
TEST_F(SysfsAdapters, NothingIsKnownWhereNoHardwareIsBehindTheDevice) {
  for (const QString& device : {QStringLiteral("/dev/ttyS1"), tree_.Dev(QStringLiteral("ptyp0")),
                                QStringLiteral("/dev/pts/3"), QStringLiteral("/dev/ttyUSB9"), QString()}) {
    SCOPED_TRACE(device.toStdString());
    EXPECT_FALSE(lookup_.adapterFor(device).has_value());
  }
}

using test_support::RecordedWindows;

TEST(WindowsAdapters, RecordedAnswersGiveTheAdapterItsIdsDriverAndProblem) {
  WindowsDeviceAnswers ftdi{
      QStringLiteral("FT232R USB UART"), QStringLiteral("USB Serial Port (COM3)"),
      QStringLiteral("USB Serial Port"), QStringLiteral("FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000"),
      QStringLiteral("FTDIBUS"),         std::nullopt};
  // A counterfeit PL2303 under the maker's newer driver: no bus-reported name, code 10.
  WindowsDeviceAnswers prolific{QString(),
                                QStringLiteral("Prolific USB-to-Serial Comm Port (COM5)"),
                                QStringLiteral("Prolific USB-to-Serial Comm Port"),
                                QStringLiteral("USB\\VID_067B&PID_2303\\5&2A3B&0&2"),
                                QStringLiteral("Ser2pl"),
                                10u};
  WindowsDeviceAnswers builtIn{QString(),
                               QString(),
                               QStringLiteral("Communications Port"),
                               QStringLiteral("ACPI\\PNP0501\\1"),
                               QStringLiteral("Serial"),
                               std::nullopt};
  const WindowsAdapterLookup lookup(std::make_shared<RecordedWindows>(std::map<QString, WindowsDeviceAnswers>{
      {QStringLiteral("COM3"), ftdi}, {QStringLiteral("COM5"), prolific}, {QStringLiteral("COM1"), builtIn}}));

  const auto first = lookup.adapterFor(QStringLiteral("\\\\.\\COM3"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->description, QStringLiteral("FT232R USB UART"));
  EXPECT_EQ(first->vendorId, 0x0403);
  EXPECT_EQ(first->productId, 0x6001);
  EXPECT_EQ(first->driver, QStringLiteral("FTDIBUS"));
  EXPECT_FALSE(first->driverProblem.has_value());

  const auto broken = lookup.adapterFor(QStringLiteral("com5"));
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->description, QStringLiteral("Prolific USB-to-Serial Comm Port"));
  EXPECT_EQ(broken->vendorId, 0x067b);
  EXPECT_EQ(broken->driverProblem, 10u);

  const auto uart = lookup.adapterFor(QStringLiteral("COM1"));
  ASSERT_TRUE(uart.has_value());
  EXPECT_EQ(uart->description, QStringLiteral("Communications Port"));
  EXPECT_FALSE(uart->vendorId.has_value());

  EXPECT_FALSE(lookup.adapterFor(QStringLiteral("COM9")).has_value());
}

// The adapters met most, read from their recorded answers into what a probe of their port
// gives: the description, ids, driver and, for a driver that failed to start or is missing, the
// problem in words. None of these ports opens here; what is known of the adapter is said anyway.
TEST(WindowsAdapters, EachCommonAdapterIsReadIntoItsProbe) {
  const struct {
    int port;
    const char* description;
    std::optional<std::uint16_t> vendorId, productId;
    const char* driver;
    const char* problem;
  } rows[] = {
      {3, "FT232R USB UART", 0x0403, 0x6001, "FTDIBUS", ""},
      {4, "USB Serial", 0x1a86, 0x7523, "CH341SER_A64", ""},
      {5, "Prolific USB-to-Serial Comm Port", 0x067b, 0x2303, "Ser2pl", "its driver failed to start (code 10)"},
      {6, "Prolific USB-to-Serial Comm Port", 0x067b, 0x23a3, "", "no driver is installed for it (code 28)"},
      {7, "Radio Cable", 0x2341, 0x0043, "usbser", ""},
  };
  std::map<int, std::string> devices;
  for (const auto& row : rows) devices[row.port] = "\\\\.\\COM" + std::to_string(row.port);
  const auto adapters = test_support::commonAdaptersLookup();
  SerialPortProber prober(PortNaming(devices), {}, *adapters);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.port);
    const ProbeResult probe = prober.probe(row.port);
    EXPECT_FALSE(probe.opened);
    EXPECT_EQ(probe.description, row.description);
    EXPECT_EQ(probe.vendorId, row.vendorId);
    EXPECT_EQ(probe.productId, row.productId);
    EXPECT_EQ(probe.driver, row.driver);
    EXPECT_EQ(probe.driverProblem, row.problem);
    // A port that does not open is worth naming only for the cure its driver problem is.
    EXPECT_EQ(probe.present, *row.problem != '\0');
  }
}

// Each problem a serial adapter meets most has its own words, and every one names its code so
// the technician can look it up.
TEST(WindowsAdapters, DriverProblemsAreToldApartAndNameTheirCode) {
  const unsigned codes[] = {10, 22, 28, 31, 43, 52, 19};
  QSet<QString> texts;
  for (const unsigned code : codes) {
    const QString text = driverProblemText(code);
    EXPECT_TRUE(text.endsWith(QStringLiteral("(code %1)").arg(code))) << text.toStdString();
    texts.insert(text.left(text.indexOf(QStringLiteral(" (code"))));
  }
  EXPECT_EQ(texts.size(), std::size(codes));
}

}  // namespace
}  // namespace pemaro
