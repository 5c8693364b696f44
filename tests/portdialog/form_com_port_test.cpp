/*
 * Exercises the serial port dialog by constructing it over a SharedState and a prober, then
 * reading its widgets and the stored port number. Construction does the probing, fills the list
 * and may already change the number, so each test prepares its ports or answers first. Some tests
 * probe pseudo-terminals through SerialPortProber, which covers real opening, closing and locking;
 * others use a table of prepared answers, which allows failures and adapters the machine does not
 * have. State and prober are declared before the form that uses them, so they outlive it.
 */
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "form_com_port.h"

namespace pemaro {
namespace {

// A pseudo-terminal whose slave stands in for a serial port; openable only while the master is open.
class Pty {
 public:
  // Each step runs only if the one before succeeded, and the slave cannot be opened until it is
  // granted and unlocked. A failure leaves slave_ empty, which ok() reports. O_NOCTTY keeps the
  // terminal from becoming the controlling terminal of the test process.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  // The object owns its descriptor; a copy would close the same number a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // An open master alone is not enough: with an empty slave name there is no path to hand to a
  // prober.
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

// The number ends the path, so a message can be traced to its port: 4 gives
// /nonexistent-pemaro-test/tty4.
std::string AbsentDevice(int n) { return "/nonexistent-pemaro-test/tty" + std::to_string(n); }

// Every number points somewhere known: a pseudo-terminal where the test made one, else a path
// that does not exist, so the machine's own serial ports never show up in a test.
class PtyPorts {
 public:
  // ASSERT_TRUE needs a void function and leaves only Add when it fails, with nothing stored for
  // n. Adding a number again replaces its pseudo-terminal and closes the old master.
  void Add(int n) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    ptys_[n] = std::move(pty);
  }
  // Throws std::out_of_range for a number that was not added.
  std::string DeviceOf(int n) const { return ptys_.at(n)->slave(); }
  // The absent paths go in first and the pseudo-terminals overwrite their own numbers: with 1 and
  // 3 added, 2 keeps its absent path. The result is a snapshot, so ports must be added before this
  // is called.
  PortNaming Naming() const {
    std::map<int, std::string> overrides;
    for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = AbsentDevice(n);
    for (const auto& [n, pty] : ptys_) overrides[n] = pty->slave();
    return PortNaming(std::move(overrides));
  }

 private:
  std::map<int, std::unique_ptr<Pty>> ptys_;
};

// Keeps the order of the list, so comparing the result checks the order as well as the content.
QStringList Entries(const FormComPort& form) {
  QStringList out;
  for (int i = 0; i < form.ComboComPort()->count(); ++i) out << form.ComboComPort()->itemText(i);
  return out;
}

// Answers from a table and records every number asked.
class FakeProber : public PortProber {
 public:
  std::map<int, ProbeResult> answers;
  std::vector<int> asked;
  // The number is recorded before the lookup, so numbers without an answer are counted too. Those
  // come back as neither opened nor present, the same outcome as a missing device. The braces fill
  // ProbeResult by position and depend on the order of its fields.
  ProbeResult Probe(int portNumber) override {
    asked.push_back(portNumber);
    if (auto it = answers.find(portNumber); it != answers.end()) return it->second;
    return ProbeResult{false, false, AbsentDevice(portNumber), "no such device: " + AbsentDevice(portNumber), {}, {}, {}};
  }
};

// Leaves the reason and the adapter fields at their defaults; a test that needs an adapter fills
// them in afterwards.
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
  // Each of these gets a pseudo-terminal; the other numbers lead to absent paths.
  std::vector<int> openable;
  std::int16_t current;
  QStringList entries;
  QString selected;
  // Differs from current when that port is not listed, because opening the dialog already stores
  // the first entry's number.
  std::int16_t afterOpening;  // also after Cancel
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const PreselectRow& row, std::ostream* os) { *os << row.name; }

class Preselection : public ::testing::TestWithParam<PreselectRow> {};

TEST_P(Preselection, ListsOpenablePortsSelectsCurrentAndCancelKeepsTheNumber) {
  const PreselectRow& row = GetParam();
  PtyPorts ports;
  for (int n : row.openable) ports.Add(n);
  // Naming() copies the paths, so it has to come after the loop that adds the ports.
  SerialPortProber prober(ports.Naming());
  SharedState state;
  state.ComPortNumber = row.current;
  state.IsReading = true;  // nothing but the port number may change

  FormComPort form(state, prober);
  EXPECT_EQ(form.windowTitle(), "Set COM");
  EXPECT_EQ(form.LabelComPort()->text(), "Comm Port");
  EXPECT_EQ(form.CommandOk()->text(), "&OK");
  EXPECT_EQ(form.CommandCancel()->text(), "&Cancel");
  EXPECT_EQ(Entries(form), row.entries);
  EXPECT_EQ(form.ComboComPort()->currentText(), row.selected);
  EXPECT_EQ(state.ComPortNumber, row.afterOpening);
  EXPECT_TRUE(form.CommandOk()->isEnabled());

  form.CommandCancel()->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // Cancel does not bring back the number from before the dialog opened; it keeps whatever opening
  // left there.
  EXPECT_EQ(state.ComPortNumber, row.afterOpening);
  EXPECT_TRUE(state.IsReading);
}

// In the second row, 3 is current but only 1 and 5 open: COM1 is selected, the state holds 1
// before any click, and Cancel leaves it at 1. The third row ends on 99, the last number probed.
// The lambda turns the row names into test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    FormComPort, Preselection,
    ::testing::Values(
        PreselectRow{"CurrentFound", {1, 3, 5}, 3, {"COM1", "COM3", "COM5"}, "COM3", 3},
        PreselectRow{"CurrentGoneFirstTakesOver", {1, 5}, 3, {"COM1", "COM5"}, "COM1", 1},
        PreselectRow{"CurrentIsLast", {2, 40, 99}, 99, {"COM2", "COM40", "COM99"}, "COM99", 99}),
    [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

TEST(FormComPort, OkStoresTheChosenNumber) {
  PtyPorts ports;
  ports.Add(2);
  ports.Add(12);
  SerialPortProber prober(ports.Naming());
  SharedState state;
  state.ComPortNumber = 2;
  FormComPort form(state, prober);
  ASSERT_EQ(Entries(form), (QStringList{"COM2", "COM12"}));
  EXPECT_EQ(form.LabelDevice()->text().toStdString(), "Device: " + ports.DeviceOf(2));
  // Index 1 is COM12. Index and port number differ here, so storing the index by mistake would
  // show up as 1 instead of 12.
  form.ComboComPort()->setCurrentIndex(1);
  EXPECT_EQ(form.LabelDevice()->text().toStdString(), "Device: " + ports.DeviceOf(12));
  EXPECT_EQ(state.ComPortNumber, 2) << "choosing alone changes nothing";
  form.CommandOk()->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(state.ComPortNumber, 12);
}

// --- Probing ----------------------------------------------------------------------------------

TEST(FormComPort, ProbesOneTo99InRisingOrderAndNothingElse) {
  FakeProber prober;
  // The two ports that open sit at both ends of the range, so a loop that starts late or stops
  // early loses an entry.
  prober.answers[1] = Opened("/dev/a");
  prober.answers[99] = Opened("/dev/b");
  SharedState state;
  FormComPort form(state, prober);
  std::vector<int> expected;
  for (int n = 1; n <= 99; ++n) expected.push_back(n);
  // Comparing whole vectors also catches a number asked twice, out of order or beyond 99.
  EXPECT_EQ(prober.asked, expected);
  EXPECT_EQ(Entries(form), (QStringList{"COM1", "COM99"}));
}

TEST(FormComPort, LeavesEveryProbedPortClosedAndUnlocked) {
  PtyPorts ports;
  for (int n : {1, 50, 99}) ports.Add(n);  // the last number too: nothing comes after it to close it
  SerialPortProber prober(ports.Naming());
  SharedState state;
  // The form stays alive while the ports are opened again below, so its destructor cannot be what
  // released them.
  FormComPort form(state, prober);
  ASSERT_EQ(Entries(form).size(), 3);
  // A port left open, or its lock file left behind, makes a second open fail as busy.
  for (int n : {1, 50, 99}) {
    SerialLink again;
    const OpenResult r = again.Open(QString::fromStdString(ports.DeviceOf(n)));
    EXPECT_TRUE(r.ok) << "COM" << n << ": " << r.reason;
  }
}

TEST(FormComPort, PortHeldElsewhereIsLeftOutAndEachOpeningProbesAfresh) {
  PtyPorts ports;
  ports.Add(1);
  ports.Add(2);
  SerialPortProber prober(ports.Naming());
  SharedState state;
  state.ComPortNumber = 2;
  // Held through a pointer so that the port can be released in the middle of the test. It must be
  // open before the first form probes.
  auto holder = std::make_unique<SerialLink>();
  ASSERT_TRUE(holder->Open(QString::fromStdString(ports.DeviceOf(2))).ok);
  {
    FormComPort form(state, prober);
    EXPECT_EQ(Entries(form), QStringList{"COM1"});
    EXPECT_EQ(state.ComPortNumber, 1);
    form.CommandCancel()->click();
  }
  holder.reset();  // the other program lets go
  // The first form moved the number to 1; without setting it back, COM1 would be selected below.
  state.ComPortNumber = 2;
  // Uses the same prober as before, so a result remembered from the first opening would still
  // leave COM2 out.
  FormComPort again(state, prober);
  EXPECT_EQ(Entries(again), (QStringList{"COM1", "COM2"}));
  EXPECT_EQ(again.ComboComPort()->currentText(), "COM2");
}

// --- An empty list says why -------------------------------------------------------------------

TEST(FormComPortEmpty, NoDeviceAtAllSaysSoAndOffersOnlyCancel) {
  FakeProber prober;
  SharedState state;
  state.ComPortNumber = 4;
  FormComPort form(state, prober);
  EXPECT_EQ(form.ComboComPort()->count(), 0);
  // Qt gives -1 as the index of a combo box with no current entry.
  EXPECT_EQ(form.ComboComPort()->currentIndex(), -1);
  EXPECT_FALSE(form.CommandOk()->isEnabled());
  EXPECT_TRUE(form.CommandCancel()->isEnabled());
  EXPECT_FALSE(form.LabelNoPort()->isHidden());
  EXPECT_TRUE(form.LabelNoPort()->text().startsWith("No serial device found")) << form.LabelNoPort()->text().toStdString();
  form.CommandOk()->click();  // disabled: does nothing
  // With no first entry to take over, opening leaves the number alone, unlike a list that merely
  // lacks the current port.
  EXPECT_EQ(state.ComPortNumber, 4);
  form.CommandCancel()->click();
  EXPECT_EQ(state.ComPortNumber, 4);
}

TEST(FormComPortEmpty, PermissionFailureNamesTheDeviceTheGroupAndTheLogin) {
  FakeProber prober;
  ProbeResult refused;
  // Present but not opened is what sets a refused device apart from a missing one, and gets it
  // named in the message.
  refused.present = true;
  refused.device = "/dev/ttyUSB0";
  // The reason comes from the production function, so the text checked below is its real wording
  // and not a copy kept here.
  refused.reason = DescribeOpenFailure("/dev/ttyUSB0", QSerialPort::PermissionError, EACCES, "dialout", "", "").reason;
  prober.answers[33] = refused;
  SharedState state;
  state.ComPortNumber = 33;
  FormComPort form(state, prober);
  EXPECT_FALSE(form.CommandOk()->isEnabled());
  const QString text = form.LabelNoPort()->text();
  EXPECT_TRUE(text.startsWith("No port could be opened")) << text.toStdString();
  EXPECT_TRUE(text.contains("COM33: permission denied: /dev/ttyUSB0 belongs to group dialout")) << text.toStdString();
  EXPECT_TRUE(text.contains("takes effect after logging in again")) << text.toStdString();
  EXPECT_EQ(state.ComPortNumber, 33);
}

TEST(FormComPortEmpty, BusyPortIsNamedWithItsReason) {
  PtyPorts ports;
  ports.Add(8);
  SerialPortProber prober(ports.Naming());
  SerialLink holder;
  ASSERT_TRUE(holder.Open(QString::fromStdString(ports.DeviceOf(8))).ok);
  SharedState state;
  FormComPort form(state, prober);
  EXPECT_EQ(form.ComboComPort()->count(), 0);
  EXPECT_FALSE(form.CommandOk()->isEnabled());
  const QString text = form.LabelNoPort()->text();
  EXPECT_TRUE(text.contains(QString::fromStdString("COM8: busy: " + ports.DeviceOf(8) + " is held by another program")))
      << text.toStdString();
  // The text tty1 occurs in the absent paths of 1 and of 10 to 19, so one check covers eleven of
  // them.
  EXPECT_FALSE(text.contains("tty1")) << "absent devices are not worth naming: " << text.toStdString();
  // The test sets no number, so 1 is what SharedState starts with.
  EXPECT_EQ(state.ComPortNumber, 1);
}

// A device the settings name but that is no serial port is named with SerialLink's reason.
TEST(FormComPortEmpty, SettingThatNamesNoSerialPortIsNamed) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) overrides[n] = AbsentDevice(n);
  // The device exists and can be opened as a file, but it is no terminal, so opening it as a
  // serial port fails for a reason other than absence.
  overrides[5] = "/dev/null";
  SerialPortProber prober{PortNaming(overrides)};
  SharedState state;
  FormComPort form(state, prober);
  EXPECT_FALSE(form.CommandOk()->isEnabled());
  EXPECT_TRUE(form.LabelNoPort()->text().contains("COM5: cannot open /dev/null")) << form.LabelNoPort()->text().toStdString();
}

// --- Telling the entries apart ----------------------------------------------------------------

TEST(FormComPort, ShowsTheSelectedEntrysDeviceAndAdapter) {
  FakeProber prober;
  ProbeResult cable = Opened("/dev/ttyUSB0");
  cable.description = "FT232R USB UART";
  // The ids are numbers here and appear as four hexadecimal digits with leading zeros: 0x0403 is
  // shown as 0403.
  cable.vendorId = 0x0403;
  cable.productId = 0x6001;
  // Has no description or ids, so its line must end after the device path.
  prober.answers[1] = Opened("/dev/ttyS0");
  prober.answers[33] = cable;
  SharedState state;
  FormComPort form(state, prober);
  EXPECT_EQ(form.LabelDevice()->text(), "Device: /dev/ttyS0");
  EXPECT_TRUE(form.LabelNoPort()->isHidden());
  form.ComboComPort()->setCurrentIndex(1);
  EXPECT_EQ(form.LabelDevice()->text(), "Device: /dev/ttyUSB0, FT232R USB UART, USB 0403:6001");
  // The description has to follow the selection, or a screen reader would go on announcing the
  // previous entry's device.
  EXPECT_EQ(form.ComboComPort()->accessibleDescription(), form.LabelDevice()->text());
}

// --- Keyboard and screen reader ---------------------------------------------------------------

class FormComPortKeyboard : public ::testing::Test {
 protected:
  // Only prepares the answers. Probing waits for Show(), so a test can still change the table
  // before calling it.
  void SetUp() override {
    prober_.answers[3] = Opened("/dev/a");
    prober_.answers[6] = Opened("/dev/b");
    state_.ComPortNumber = 3;
  }
  // Shown and active, as a modal show would leave it.
  std::unique_ptr<FormComPort> Show() {
    auto form = std::make_unique<FormComPort>(state_, prober_);
    form->show();
    form->activateWindow();
    // Keyboard focus and access keys depend on the window being active. This is EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }
  FakeProber prober_;
  SharedState state_;
};

TEST_F(FormComPortKeyboard, TabGoesListOkCancel) {
  auto form = Show();
  EXPECT_EQ(QApplication::focusWidget(), form->ComboComPort());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->CommandOk());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->CommandCancel());
  // The third Tab wraps round to the list, which shows that no other control takes focus.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->ComboComPort());
}

struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QDialog::DialogCode result;
  std::int16_t port;  // ComPortNumber afterwards; COM6 was picked before the key
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's own.
class KeyOnForm : public FormComPortKeyboard, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyOnForm, ClosesTheDialogAsItsButtonWould) {
  const KeyRow& row = GetParam();
  auto form = Show();
  // The list starts on COM3, the stored number, so one step down reaches COM6.
  QTest::keyClick(form->ComboComPort(), Qt::Key_Down);  // picks COM6 from the keyboard
  ASSERT_EQ(form->ComboComPort()->currentText(), "COM6");
  // The spy must exist before the key is sent, since Enter and Escape can close the dialog within
  // keyClick itself.
  QSignalSpy finished(form.get(), &QDialog::finished);
  QTest::keyClick(QApplication::focusWidget(), row.key, row.modifiers);
  // Waiting when the signal has already arrived would only use up the full second.
  if (finished.isEmpty()) finished.wait(1000);  // an access key animates the click first
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(form->result(), row.result);
  EXPECT_EQ(state_.ComPortNumber, row.port);
}

// COM6 is picked but not yet stored when the key arrives: the accepting keys store 6, the
// rejecting ones leave 3.
INSTANTIATE_TEST_SUITE_P(FormComPort, KeyOnForm,
                         ::testing::Values(KeyRow{"Enter", Qt::Key_Return, Qt::NoModifier, QDialog::Accepted, 6},
                                           KeyRow{"Escape", Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected, 3},
                                           KeyRow{"AltO", Qt::Key_O, Qt::AltModifier, QDialog::Accepted, 6},
                                           KeyRow{"AltC", Qt::Key_C, Qt::AltModifier, QDialog::Rejected, 3}),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

// With nothing to choose, the focus rests on Cancel, so Enter cancels; Alt+O does nothing.
TEST_F(FormComPortKeyboard, EmptyListLeavesOnlyCancelToTheKeyboard) {
  prober_.answers.clear();
  auto form = Show();
  QSignalSpy finished(form.get(), &QDialog::finished);
  EXPECT_EQ(QApplication::focusWidget(), form->CommandCancel());
  QTest::keyClick(form->CommandCancel(), Qt::Key_O, Qt::AltModifier);
  // The wait has to run its full time, because an access key that did work would close the dialog
  // only after a delay.
  EXPECT_FALSE(finished.wait(300)) << "a disabled OK must not take its access key";
  EXPECT_TRUE(form->isVisible());
  QTest::keyClick(form->CommandCancel(), Qt::Key_Return);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_EQ(state_.ComPortNumber, 3);
}

// Every control a screen reader reaches has a name to speak, with ports and without.
TEST_F(FormComPortKeyboard, EveryVisibleControlHasAnAccessibleName) {
  // The case with ports must run first, as clearing the answers is not undone.
  for (bool withPorts : {true, false}) {
    if (!withPorts) prober_.answers.clear();
    auto form = Show();
    int controls = 0;
    for (QWidget* w : form->findChildren<QWidget*>()) {
      // findChildren searches recursively, so the parent check drops the inner widgets of the
      // combo box. Hidden labels are skipped as well.
      if (!w->isVisible() || w->parentWidget() != form.get()) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(face, nullptr) << w->objectName().toStdString();
      EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
          << w->objectName().toStdString() << (withPorts ? " with ports" : " without ports");
      ++controls;
    }
    // The count is the same in both rounds, because one information line is visible either way. It
    // also fails if the filter above skips every widget and no name gets checked.
    EXPECT_EQ(controls, 5) << "label, list, one information line and two buttons";
  }
}

}  // namespace
}  // namespace pemaro
