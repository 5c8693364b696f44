// The port dialog: which ports it lists, which it selects, the port in use after OK and Cancel,
// and why an empty list is empty; against pseudo-terminals and against a fake prober.
#include "port_dialog.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "com_port_names.h"
#include "port_watcher.h"
#include "recorded_windows.h"
#include "serial_link.h"

namespace pemaro {
namespace {

// A pseudo-terminal whose slave stands in for a serial port; openable only while the master is open.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

std::string AbsentDevice(int n) { return "/nonexistent-pemaro-test/tty" + std::to_string(n); }

// Every number points somewhere known: a pseudo-terminal where the test made one, else a path
// that does not exist, so the machine's own serial ports never show up in a test.
class PtyPorts {
 public:
  void Add(int n) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    ptys_[n] = std::move(pty);
  }
  std::string DeviceOf(int n) const { return ptys_.at(n)->slave(); }
  PortNaming Naming() const {
    std::map<int, std::string> overrides;
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = AbsentDevice(n);
    for (const auto& [n, pty] : ptys_) overrides[n] = pty->slave();
    return PortNaming(std::move(overrides));
  }

 private:
  std::map<int, std::unique_ptr<Pty>> ptys_;
};

// The ports listed, by the number each entry carries ("COM3"); the texts name more than that.
QStringList Entries(const PortDialog& dialog) {
  QStringList out;
  for (int i = 0; i < dialog.portList()->count(); ++i) out << portName(dialog.portList()->itemData(i).toInt());
  return out;
}

// The selected entry's port ("COM3"), or "" when nothing is selected.
QString Selected(const PortDialog& dialog) {
  const QVariant number = dialog.portList()->currentData();
  return number.isValid() ? portName(number.toInt()) : QString();
}

// Answers from a table and records every number asked.
class FakeProber : public PortProber {
 public:
  std::map<int, ProbeResult> answers;
  std::vector<int> asked;
  ProbeResult probe(int portNumber) override {
    asked.push_back(portNumber);
    if (auto it = answers.find(portNumber); it != answers.end()) return it->second;
    ProbeResult absent;
    absent.device = AbsentDevice(portNumber);
    absent.reason = "no such device: " + absent.device;
    return absent;
  }
};

ProbeResult Opened(std::string device) {
  ProbeResult r;
  r.opened = true;
  r.present = true;
  r.device = std::move(device);
  return r;
}

// --- Preselection on opening, and what Cancel keeps -------------------------------------------

struct PreselectRow {
  const char* name;
  std::vector<int> openable;
  int current;
  QStringList entries;
  QString selected;
  int afterOpening;  // also after Cancel
};

void PrintTo(const PreselectRow& row, std::ostream* os) { *os << row.name; }

class Preselection : public ::testing::TestWithParam<PreselectRow> {};

TEST_P(Preselection, ListsOpenablePortsSelectsCurrentAndCancelKeepsThePortInUse) {
  const PreselectRow& row = GetParam();
  PtyPorts ports;
  for (int n : row.openable) ports.Add(n);
  SerialPortProber prober(ports.Naming());

  PortDialog dialog(prober, row.current);
  EXPECT_EQ(dialog.windowTitle(), "Set COM");
  EXPECT_EQ(dialog.portLabel()->text(), "Comm Port");
  EXPECT_EQ(dialog.okButton()->text(), "&OK");
  EXPECT_EQ(dialog.cancelButton()->text(), "&Cancel");
  EXPECT_EQ(Entries(dialog), row.entries);
  EXPECT_EQ(Selected(dialog), row.selected);
  EXPECT_EQ(dialog.port(), row.afterOpening);
  EXPECT_TRUE(dialog.okButton()->isEnabled());

  dialog.cancelButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.port(), row.afterOpening);
}

INSTANTIATE_TEST_SUITE_P(
    PortDialog, Preselection,
    ::testing::Values(PreselectRow{"CurrentFound", {1, 3, 5}, 3, {"COM1", "COM3", "COM5"}, "COM3", 3},
                      PreselectRow{"CurrentGoneFirstSelected", {1, 5}, 3, {"COM1", "COM5"}, "COM1", 3},
                      PreselectRow{"CurrentIsLast", {2, 40, 99}, 99, {"COM2", "COM40", "COM99"}, "COM99", 99}),
    ::testing::PrintToStringParamName());

// --- The port in use does not open, another does --------------------------------------------

std::string DevicePath(int n) { return "/dev/ttyUSB" + std::to_string(n); }

// How the port in use (COM5) fails to open, worded as SerialLink and the settings word it.
struct InUseRow {
  const char* name;
  ProbeResult probe;
  std::string line;  // how the dialog names it
};

void PrintTo(const InUseRow& row, std::ostream* os) { *os << row.name; }

ProbeResult Refused(const std::string& device, QSerialPort::SerialPortError error, int accessErrno, const char* group,
                    const char* holder) {
  ProbeResult r;
  r.present = true;
  r.device = device;
  r.reason = describeOpenFailure(device, error, accessErrno, group, holder, "").reason;
  return r;
}

ProbeResult Absent(const std::string& device) {
  ProbeResult r;
  r.device = device;
  r.reason = describeOpenFailure(device, QSerialPort::DeviceNotFoundError, ENOENT, "", "", "").reason;
  return r;
}

ProbeResult SettingsError(const char* message) {
  ProbeResult r;
  r.present = true;
  r.reason = message;
  return r;
}

const InUseRow kInUseRows[] = {
    {"Busy", Refused(DevicePath(5), QSerialPort::PermissionError, 0, "", "minicom, process 4242"),
     "COM5, the port in use: busy: /dev/ttyUSB5 is held by another program (minicom, process 4242); close that program "
     "and try again"},
    {"PermissionDenied", Refused(DevicePath(5), QSerialPort::PermissionError, EACCES, "dialout", ""),
     "COM5, the port in use: permission denied: /dev/ttyUSB5 belongs to group dialout; add the user to group dialout "
     "(e.g. sudo usermod -aG dialout $USER), then log out and in again: group membership takes effect after logging "
     "in again"},
    {"Absent", Absent(DevicePath(5)), "COM5, the port in use: no such device: /dev/ttyUSB5"},
    {"NoDeviceName", ProbeResult{},
     "COM5, the port in use: COM5 has no device on this system; name one with the setting Ports/COM5"},
    {"SettingsLineWrong",
     SettingsError("/x/PemaroSetBand.conf:2: Ports/com5 is not used: the key is COM5 (keys are case-sensitive); "
                   "transfers on COM5 stop until the line is corrected"),
     "COM5, the port in use: /x/PemaroSetBand.conf:2: Ports/com5 is not used: the key is COM5 (keys are "
     "case-sensitive); transfers on COM5 stop until the line is corrected"},
};

class PortInUseDoesNotOpen : public ::testing::TestWithParam<InUseRow> {
 protected:
  // COM5 in use fails as the row says; COM1 and COM9 open; COM3, a device that exists, is busy.
  PortInUseDoesNotOpen() {
    prober_.answers[1] = Opened("/dev/ttyS0");
    prober_.answers[3] = Refused(DevicePath(3), QSerialPort::PermissionError, 0, "", "");
    prober_.answers[5] = GetParam().probe;
    prober_.answers[9] = Opened("/dev/ttyS8");
  }
  FakeProber prober_;
};

// It is named with its reason, before the other device that did not open; the first entry is
// selected, OK moves the transfers to it and Cancel keeps the port in use.
TEST_P(PortInUseDoesNotOpen, IsNamedFirstWithItsReasonAndOnlyOkMovesToTheFirstEntry) {
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    PortDialog dialog(prober_, 5);
    EXPECT_EQ(Entries(dialog), (QStringList{"COM1", "COM9"}));
    EXPECT_EQ(Selected(dialog), "COM1");
    EXPECT_EQ(dialog.port(), 5) << "selecting alone changes nothing";
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.deviceLabel()->text(), "Device: /dev/ttyS0");
    EXPECT_FALSE(dialog.refusedLabel()->isHidden());
    EXPECT_EQ(dialog.refusedLabel()->text().split('\n'),
              (QStringList{"Not listed, because they did not open:", QString::fromStdString(GetParam().line),
                           "COM3: busy: /dev/ttyUSB3 is held by another program; close that program and try again"}));

    (ok ? dialog.okButton() : dialog.cancelButton())->click();
    EXPECT_EQ(dialog.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(dialog.port(), ok ? 1 : 5);
  }
}

INSTANTIATE_TEST_SUITE_P(PortDialog, PortInUseDoesNotOpen, ::testing::ValuesIn(kInUseRows),
                         ::testing::PrintToStringParamName());

TEST(PortDialog, OkOnAnotherEntryMovesToItWhenThePortInUseDoesNotOpen) {
  FakeProber prober;
  prober.answers[1] = Opened("/dev/ttyS0");
  prober.answers[5] = Refused(DevicePath(5), QSerialPort::PermissionError, 0, "", "");
  prober.answers[9] = Opened("/dev/ttyS8");
  PortDialog dialog(prober, 5);
  dialog.portList()->setCurrentIndex(1);
  EXPECT_EQ(dialog.deviceLabel()->text(), "Device: /dev/ttyS8");
  EXPECT_EQ(dialog.port(), 5) << "choosing alone changes nothing";
  dialog.okButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.port(), 9);
}

// The settings' error for a port stands in for its device: the device is never opened, even
// though it would open, and the port is never listed.
TEST(PortDialog, PortWithASettingsErrorIsNamedAndNotProbed) {
  PtyPorts ports;
  ports.Add(1);
  ports.Add(5);
  const QString error = QStringLiteral("conf:2: Ports/com5 is not used: the key is COM5");
  SerialPortProber prober(ports.Naming(), {{5, error}});
  PortDialog dialog(prober, 1);
  EXPECT_EQ(Entries(dialog), QStringList{"COM1"});
  EXPECT_EQ(Selected(dialog), "COM1");
  EXPECT_EQ(dialog.refusedLabel()->text(), "Not listed, because they did not open:\nCOM5: " + error);
}

TEST(PortDialog, OkGivesTheChosenPort) {
  PtyPorts ports;
  ports.Add(2);
  ports.Add(12);
  SerialPortProber prober(ports.Naming());
  PortDialog dialog(prober, 2);
  ASSERT_EQ(Entries(dialog), (QStringList{"COM2", "COM12"}));
  EXPECT_EQ(dialog.deviceLabel()->text().toStdString(), "Device: " + ports.DeviceOf(2));
  dialog.portList()->setCurrentIndex(1);
  EXPECT_EQ(dialog.deviceLabel()->text().toStdString(), "Device: " + ports.DeviceOf(12));
  EXPECT_EQ(dialog.port(), 2) << "choosing alone changes nothing";
  dialog.okButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.port(), 12);
}

// --- Probing ----------------------------------------------------------------------------------

TEST(PortDialog, ProbesOneTo99InRisingOrderAndNothingElse) {
  FakeProber prober;
  prober.answers[1] = Opened("/dev/a");
  prober.answers[99] = Opened("/dev/b");
  prober.answers[100] = Opened("/dev/c");  // never asked for: there is no COM100
  PortDialog dialog(prober, 1);
  std::vector<int> expected;
  for (int n = 1; n <= 99; ++n) expected.push_back(n);
  EXPECT_EQ(prober.asked, expected);
  EXPECT_EQ(Entries(dialog), (QStringList{"COM1", "COM99"}));
}

TEST(PortDialog, LeavesEveryProbedPortClosedAndUnlocked) {
  PtyPorts ports;
  for (int n : {1, 50, 99}) ports.Add(n);  // the last number too: nothing comes after it to close it
  SerialPortProber prober(ports.Naming());
  PortDialog dialog(prober, 1);
  ASSERT_EQ(Entries(dialog).size(), 3);
  // A port left open, or its lock file left behind, makes a second open fail as busy.
  for (int n : {1, 50, 99}) {
    SerialLink again;
    const PortOpenResult r = again.open(QString::fromStdString(ports.DeviceOf(n)));
    EXPECT_TRUE(r.ok) << "COM" << n << ": " << r.reason;
  }
}

// The tester's bench: the port in use held by another program, another device that opens. The
// dialog says why the port in use is missing, and Cancel must not move the transfers to COM1.
TEST(PortDialog, PortInUseHeldElsewhereIsNamedAndKeptAndEachOpeningProbesAfresh) {
  PtyPorts ports;
  ports.Add(1);
  ports.Add(2);
  SerialPortProber prober(ports.Naming());
  auto holder = std::make_unique<SerialLink>();
  ASSERT_TRUE(holder->open(QString::fromStdString(ports.DeviceOf(2))).ok);
  {
    PortDialog dialog(prober, 2);
    EXPECT_EQ(Entries(dialog), QStringList{"COM1"});
    EXPECT_EQ(Selected(dialog), "COM1");
    EXPECT_FALSE(dialog.refusedLabel()->isHidden());
    const QStringList lines = dialog.refusedLabel()->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << dialog.refusedLabel()->text().toStdString();
    EXPECT_EQ(lines[0], "Not listed, because they did not open:");
    EXPECT_TRUE(lines[1].startsWith(
        QString::fromStdString("COM2, the port in use: busy: " + ports.DeviceOf(2) + " is held by another program")))
        << lines[1].toStdString();
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.port(), 2);
  }
  holder.reset();  // the other program lets go
  PortDialog again(prober, 2);
  EXPECT_EQ(Entries(again), (QStringList{"COM1", "COM2"}));
  EXPECT_EQ(Selected(again), "COM2");
}

// --- An empty list says why -------------------------------------------------------------------

TEST(PortDialogEmpty, NoDeviceAtAllSaysSoAndOffersOnlyCancel) {
  FakeProber prober;
  PortDialog dialog(prober, 4);
  EXPECT_EQ(dialog.portList()->count(), 0);
  EXPECT_EQ(dialog.portList()->currentIndex(), -1);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  EXPECT_TRUE(dialog.cancelButton()->isEnabled());
  EXPECT_FALSE(dialog.refusedLabel()->isHidden());
  EXPECT_EQ(dialog.refusedLabel()->text(),
            "No serial device found: connect the cable and open this dialog again.\n"
            "COM4, the port in use: no such device: /nonexistent-pemaro-test/tty4");
  dialog.okButton()->click();  // disabled: does nothing
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(dialog.port(), 4);
  dialog.cancelButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.port(), 4);
}

TEST(PortDialogEmpty, PermissionFailureNamesTheDeviceTheGroupAndTheLogin) {
  FakeProber prober;
  ProbeResult refused;
  refused.present = true;
  refused.device = "/dev/ttyUSB0";
  refused.reason = describeOpenFailure("/dev/ttyUSB0", QSerialPort::PermissionError, EACCES, "dialout", "", "").reason;
  prober.answers[33] = refused;
  PortDialog dialog(prober, 33);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  const QString text = dialog.refusedLabel()->text();
  EXPECT_TRUE(text.startsWith("No port could be opened")) << text.toStdString();
  EXPECT_TRUE(text.contains("COM33, the port in use: permission denied: /dev/ttyUSB0 belongs to group dialout"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("takes effect after logging in again")) << text.toStdString();
  EXPECT_EQ(dialog.port(), 33);
}

TEST(PortDialogEmpty, BusyPortIsNamedWithItsReason) {
  PtyPorts ports;
  ports.Add(8);
  SerialPortProber prober(ports.Naming());
  SerialLink holder;
  ASSERT_TRUE(holder.open(QString::fromStdString(ports.DeviceOf(8))).ok);
  PortDialog dialog(prober, 8);
  EXPECT_EQ(dialog.portList()->count(), 0);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  const QString text = dialog.refusedLabel()->text();
  EXPECT_TRUE(text.contains(
      QString::fromStdString("COM8, the port in use: busy: " + ports.DeviceOf(8) + " is held by another program")))
      << text.toStdString();
  EXPECT_FALSE(text.contains("tty1")) << "absent devices are not worth naming: " << text.toStdString();
  EXPECT_EQ(dialog.port(), 8);
}

// A device the settings name but that is no serial port is named with SerialLink's reason.
TEST(PortDialogEmpty, SettingThatNamesNoSerialPortIsNamed) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = AbsentDevice(n);
  overrides[5] = "/dev/null";
  SerialPortProber prober{PortNaming(overrides)};
  PortDialog dialog(prober, 1);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  EXPECT_TRUE(dialog.refusedLabel()->text().contains("COM5: cannot open /dev/null"))
      << dialog.refusedLabel()->text().toStdString();
}

// Windows, on recorded answers: an adapter whose driver failed to start or is missing does not
// open, and is named with that problem, the cure the technician needs; a well adapter that is
// not there now is not named.
TEST(PortDialogEmpty, AnAdapterWithADriverProblemIsNamedWithIt) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = AbsentDevice(n);
  for (int n = 3; n <= 7; ++n) overrides[n] = "\\\\.\\COM" + std::to_string(n);
  const auto adapters = test_support::commonAdaptersLookup();
  SerialPortProber prober(PortNaming(overrides), {}, *adapters);
  PortDialog dialog(prober, 5);
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  const QStringList lines = dialog.refusedLabel()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3) << dialog.refusedLabel()->text().toStdString();
  EXPECT_EQ(lines[0], "No port could be opened:");
  EXPECT_TRUE(lines[1].startsWith("COM5, the port in use: ")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("; Prolific USB-to-Serial Comm Port: its driver failed to start (code 10)"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("COM6: ")) << lines[2].toStdString();
  EXPECT_TRUE(lines[2].endsWith("; Prolific USB-to-Serial Comm Port: no driver is installed for it (code 28)"))
      << lines[2].toStdString();
}

// --- Telling the entries apart ----------------------------------------------------------------

TEST(PortDialog, ShowsTheSelectedEntrysDeviceAndAdapter) {
  FakeProber prober;
  ProbeResult cable = Opened("/dev/ttyUSB0");
  cable.description = "FT232R USB UART";
  cable.vendorId = 0x0403;
  cable.productId = 0x6001;
  prober.answers[1] = Opened("/dev/ttyS0");
  prober.answers[33] = cable;
  PortDialog dialog(prober, 1);
  EXPECT_EQ(dialog.deviceLabel()->text(), "Device: /dev/ttyS0");
  EXPECT_TRUE(dialog.refusedLabel()->isHidden());
  dialog.portList()->setCurrentIndex(1);
  EXPECT_EQ(dialog.deviceLabel()->text(), "Device: /dev/ttyUSB0, FT232R USB UART, USB 0403:6001");
  EXPECT_EQ(dialog.portList()->accessibleDescription(), dialog.deviceLabel()->text());
}

// Each entry says which cable it is; its number is carried with it, so OK reads the port right
// however long the text.
TEST(PortDialog, EntriesNameTheirDeviceAndAdapterAndOkTakesTheEntrysNumber) {
  FakeProber prober;
  ProbeResult cable = Opened("/dev/ttyUSB0");
  cable.description = "FT232R USB UART";
  prober.answers[1] = Opened("/dev/ttyS0");
  prober.answers[7] = Opened("COM7");  // Windows: the device is the port's own name
  prober.answers[33] = cable;
  prober.answers[34] = Opened("");  // no device known: the name alone
  PortDialog dialog(prober, 1);
  QStringList texts;
  for (int i = 0; i < dialog.portList()->count(); ++i) texts << dialog.portList()->itemText(i);
  EXPECT_EQ(texts, (QStringList{QStringLiteral("COM1 \u2014 /dev/ttyS0"), "COM7",
                                QStringLiteral("COM33 \u2014 /dev/ttyUSB0 \u2014 FT232R USB UART"), "COM34"}));
  dialog.portList()->setCurrentIndex(2);
  dialog.okButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.port(), 33);
}

// --- Following the cable while the dialog is open ---------------------------------------------

// Long enough for a loaded machine; the watcher answers well within it.
constexpr int kFollows = 10000;

// Ports whose devices are links in a folder of the test's own, as a [Ports] setting would name
// them: plugging an adapter in is making the link to a pseudo-terminal, pulling it out removing it.
class Plugging : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
  std::string LinkOf(int n) const { return folder_.filePath(QStringLiteral("com%1").arg(n)).toStdString(); }
  PortNaming Naming() const {
    std::map<int, std::string> overrides;
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = LinkOf(n);
    return PortNaming(std::move(overrides));
  }
  void PlugIn(int n) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    ASSERT_EQ(::symlink(pty->slave().c_str(), LinkOf(n).c_str()), 0);
    ptys_[n] = std::move(pty);
  }
  void PullOut(int n) {
    ASSERT_EQ(::unlink(LinkOf(n).c_str()), 0);
    ptys_.erase(n);
  }
  QTemporaryDir folder_;
  std::map<int, std::unique_ptr<Pty>> ptys_;
};

TEST_F(Plugging, AnAdapterPluggedInWhileOpenIsListedMarkedAndSelectedAndGoesWhenPulledOut) {
  PlugIn(1);
  SerialPortProber prober(Naming());
  PortWatcher watcher(Naming());
  PortDialog dialog(prober, 4, nullptr, &watcher);  // COM4, the port in use, is not there
  ASSERT_EQ(Entries(dialog), QStringList{"COM1"});
  ASSERT_EQ(Selected(dialog), "COM1");

  PlugIn(7);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Entries(dialog) == QStringList{"COM1", "COM7"};
      },
      kFollows))
      << Entries(dialog).join(' ').toStdString();
  EXPECT_EQ(Selected(dialog), "COM7");
  EXPECT_EQ(dialog.portList()->currentText().toStdString(), "COM7 \u2014 " + LinkOf(7) + " (new)");
  EXPECT_EQ(dialog.portList()->itemText(0).toStdString(), "COM1 \u2014 " + LinkOf(1)) << "only the new one is marked";
  EXPECT_EQ(dialog.deviceLabel()->text().toStdString(), "Device: " + LinkOf(7));
  EXPECT_EQ(dialog.port(), 4) << "only OK changes the port in use";

  PullOut(7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Entries(dialog) == QStringList{"COM1"}; }, kFollows))
      << Entries(dialog).join(' ').toStdString();
  EXPECT_EQ(Selected(dialog), "COM1");
  dialog.cancelButton()->click();
  EXPECT_EQ(dialog.port(), 4);
}

// From an empty list: the first adapter plugged in makes OK pressable, and OK takes it.
TEST_F(Plugging, TheFirstAdapterPluggedInIntoAnEmptyListIsTakenByOk) {
  SerialPortProber prober(Naming());
  PortWatcher watcher(Naming());
  PortDialog dialog(prober, 1, nullptr, &watcher);
  ASSERT_EQ(dialog.portList()->count(), 0);
  ASSERT_FALSE(dialog.okButton()->isEnabled());
  EXPECT_TRUE(dialog.refusedLabel()->text().startsWith(
      "No serial device found: connect the cable; its port is listed here once it appears."))
      << dialog.refusedLabel()->text().toStdString();

  PlugIn(12);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Entries(dialog) == QStringList{"COM12"}; }, kFollows));
  EXPECT_TRUE(dialog.okButton()->isEnabled());
  EXPECT_TRUE(dialog.portList()->isEnabled());
  EXPECT_FALSE(dialog.deviceLabel()->isHidden());
  EXPECT_EQ(Selected(dialog), "COM12");
  dialog.okButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.port(), 12);
}

// --- Keyboard and screen reader ---------------------------------------------------------------

class PortDialogKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    prober_.answers[3] = Opened("/dev/a");
    prober_.answers[6] = Opened("/dev/b");
  }
  // Shown and active, as a modal show would leave it; COM3 in use.
  std::unique_ptr<PortDialog> Show() {
    auto dialog = std::make_unique<PortDialog>(prober_, 3);
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    return dialog;
  }
  FakeProber prober_;
};

TEST_F(PortDialogKeyboard, TabGoesListOkCancel) {
  auto dialog = Show();
  EXPECT_EQ(QApplication::focusWidget(), dialog->portList());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog->okButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog->portList());
}

struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QDialog::DialogCode result;
  int port;  // the port in use afterwards; COM6 was picked before the key
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class KeyOnDialog : public PortDialogKeyboard, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyOnDialog, ClosesTheDialogAsItsButtonWould) {
  const KeyRow& row = GetParam();
  auto dialog = Show();
  QTest::keyClick(dialog->portList(), Qt::Key_Down);  // picks COM6 from the keyboard
  ASSERT_EQ(Selected(*dialog), "COM6");
  QSignalSpy finished(dialog.get(), &QDialog::finished);
  QTest::keyClick(QApplication::focusWidget(), row.key, row.modifiers);
  if (finished.isEmpty()) finished.wait(1000);  // an access key animates the click first
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(dialog->result(), row.result);
  EXPECT_EQ(dialog->port(), row.port);
}

INSTANTIATE_TEST_SUITE_P(PortDialog, KeyOnDialog,
                         ::testing::Values(KeyRow{"Enter", Qt::Key_Return, Qt::NoModifier, QDialog::Accepted, 6},
                                           KeyRow{"Escape", Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected, 3},
                                           KeyRow{"AltO", Qt::Key_O, Qt::AltModifier, QDialog::Accepted, 6},
                                           KeyRow{"AltC", Qt::Key_C, Qt::AltModifier, QDialog::Rejected, 3}),
                         ::testing::PrintToStringParamName());

// With nothing to choose, the focus rests on Cancel, so Enter cancels; Alt+O does nothing.
TEST_F(PortDialogKeyboard, EmptyListLeavesOnlyCancelToTheKeyboard) {
  prober_.answers.clear();
  auto dialog = Show();
  QSignalSpy finished(dialog.get(), &QDialog::finished);
  EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
  QTest::keyClick(dialog->cancelButton(), Qt::Key_O, Qt::AltModifier);
  EXPECT_FALSE(finished.wait(300)) << "a disabled OK must not take its access key";
  EXPECT_TRUE(dialog->isVisible());
  QTest::keyClick(dialog->cancelButton(), Qt::Key_Return);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(dialog->port(), 3);
}

// The port in use (COM3) has gone: Enter right after opening, OK being the default button,
// takes the first entry listed, the one the dialog shows selected; Escape keeps COM3.
TEST_F(PortDialogKeyboard, EnterTakesTheFirstEntryWhenThePortInUseDidNotOpenEscapeKeepsIt) {
  prober_.answers.erase(3);
  for (const auto& [key, result, port] :
       {std::tuple{Qt::Key_Return, QDialog::Accepted, 6}, std::tuple{Qt::Key_Escape, QDialog::Rejected, 3}}) {
    auto dialog = Show();
    EXPECT_EQ(QApplication::focusWidget(), dialog->portList());
    ASSERT_EQ(Selected(*dialog), "COM6");
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::keyClick(QApplication::focusWidget(), key);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog->result(), result);
    EXPECT_EQ(dialog->port(), port);
  }
}

// Every control a screen reader reaches has a name to speak: with ports, with the port in use
// missing from them (both information lines show), and without any.
TEST_F(PortDialogKeyboard, EveryVisibleControlHasAnAccessibleName) {
  struct Case {
    const char* name;
    std::vector<int> remove;  // of COM3 and COM6, both open
    int controls;
  };
  for (const Case& c :
       {Case{"with ports", {}, 5}, Case{"port in use missing", {3}, 6}, Case{"without ports", {6}, 5}}) {
    for (int n : c.remove) prober_.answers.erase(n);
    auto dialog = Show();
    int controls = 0;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->parentWidget() != dialog.get()) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(face, nullptr) << w->objectName().toStdString();
      EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
          << w->objectName().toStdString() << ", " << c.name;
      ++controls;
    }
    EXPECT_EQ(controls, c.controls) << c.name << ": label, list, information lines and two buttons";
  }
}

}  // namespace
}  // namespace pemaro
