// The port dialog's "Find radio" against simulated radios and cables on pseudo-terminals: what it
// asks before sending, what each entry then says, which entry it selects, and what each line
// received (the radio left out of service mode, a port that may not be asked left alone).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "port_dialog.h"
#include "port_watcher.h"
#include "recording_messenger.h"
#include "window_rig.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Kind = RecordingMessenger::Kind;
using Packet = std::vector<std::uint8_t>;

const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};  // "KESTRAL" without its first letter
const Packet kEnd{'E'};
constexpr int kFindBound = 20000;  // a silent port costs one reply time-out; generous on a loaded machine

// The system's answer for a device: a USB-serial adapter for those listed, nothing for the rest.
class UsbAdapters : public AdapterLookup {
 public:
  explicit UsbAdapters(std::vector<std::string> devices) : devices_(std::move(devices)) {}
  [[nodiscard]] std::optional<AdapterInfo> adapterFor(const QString& device) const override {
    for (const std::string& usb : devices_) {
      if (device.toStdString() != usb) continue;
      AdapterInfo adapter;
      adapter.description = QStringLiteral("USB Serial");
      adapter.vendorId = 0x1a86;
      adapter.productId = 0x7523;
      return adapter;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> devices_;
};

// Every number names a device that is not there, but those given: the machine's own serial ports
// never show up.
PortNaming NamingOf(const std::map<int, std::string>& devices) {
  std::map<int, std::string> overrides;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n)
    overrides[n] = "/nonexistent-pemaro-test/tty" + std::to_string(n);
  for (const auto& [n, device] : devices) overrides[n] = device;
  return PortNaming(std::move(overrides));
}

QString EntryOf(const PortDialog& dialog, int port) {
  return dialog.portList()->itemText(dialog.portList()->findData(port));
}

sim::SimConfig EchoOnlyCable() {
  sim::SimConfig config;
  config.silent = true;
  return config;
}

// COM1: a radio the technician named. COM2: a cable with no radio, on a USB-serial adapter, not
// named. COM3: a radio on a device that is neither named nor a USB-serial adapter: never asked.
// Declined, the find sends nothing; confirmed, it asks COM1 and COM2 only.
TEST(FindRadio, SaysWhatEachPortShowedSelectsTheRadioAndLeavesAlonePortsItMayNotAsk) {
  sim::PtyRadio radio, cable(EchoOnlyCable()), unasked;
  const RadioImage before = radio.Memory();
  SerialPortProber prober(NamingOf({{1, radio.DevicePath()}, {2, cable.DevicePath()}, {3, unasked.DevicePath()}}));
  const UsbAdapters adapters({cable.DevicePath()});
  RecordingMessenger messenger;
  PortDialog dialog(prober, 3);
  ASSERT_EQ(dialog.portList()->count(), 3);
  ASSERT_TRUE(dialog.findButton()->isHidden()) << "no button before finding is enabled";
  dialog.enableFinding(
      messenger, ServiceModeWord::standard(),
      {{1, radio.DevicePath(), true, {}}, {2, cable.DevicePath(), false, {}}, {3, unasked.DevicePath(), false, {}}},
      adapters);
  EXPECT_FALSE(dialog.findButton()->isHidden());
  EXPECT_EQ(dialog.findButton()->accessibleName(), "Find radio");

  // The question names what goes where, and No sends nothing.
  messenger.confirmAnswers = {false};
  dialog.findButton()->click();
  ASSERT_EQ(messenger.messages.size(), 1u);
  const QString asked = messenger.messages[0].text;
  EXPECT_EQ(messenger.messages[0].kind, Kind::Confirm);
  EXPECT_TRUE(asked.contains(QString::fromStdString("COM1 (" + radio.DevicePath() + ")"))) << asked.toStdString();
  EXPECT_TRUE(asked.contains(QString::fromStdString("COM2 (" + cable.DevicePath() + ")"))) << asked.toStdString();
  EXPECT_FALSE(asked.contains("COM3")) << asked.toStdString();
  EXPECT_TRUE(asked.contains("nothing is written")) << asked.toStdString();
  EXPECT_FALSE(dialog.isFinding());
  QTest::qWait(0);
  EXPECT_TRUE(radio.Received().empty());
  EXPECT_TRUE(cable.Received().empty());

  messenger.confirmAnswers = {true};
  dialog.findButton()->click();
  EXPECT_TRUE(dialog.isFinding()) << "the find runs from the event loop; the click returns at once";
  EXPECT_EQ(dialog.findButton()->accessibleName(), "Stop finding");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isFinding(); }, kFindBound));

  EXPECT_TRUE(EntryOf(dialog, 1).endsWith(QStringLiteral(" \u2014 radio answers (takes both bands)")))
      << EntryOf(dialog, 1).toStdString();
  EXPECT_TRUE(EntryOf(dialog, 2).endsWith(QStringLiteral(" \u2014 cable, no radio answers")))
      << EntryOf(dialog, 2).toStdString();
  EXPECT_TRUE(EntryOf(dialog, 3).contains("not a USB-serial adapter")) << EntryOf(dialog, 3).toStdString();
  EXPECT_EQ(dialog.portList()->currentData().toInt(), 1) << "the radio's port is selected";
  EXPECT_EQ(dialog.findButton()->accessibleName(), "Find radio");

  const std::vector<Packet> toRadio = radio.Received();
  ASSERT_FALSE(toRadio.empty());
  EXPECT_EQ(toRadio.front(), kHandshake);
  EXPECT_EQ(toRadio.back(), kEnd) << "the radio leaves the service mode as it entered it";
  for (const Packet& packet : toRadio) EXPECT_NE(packet.front(), 'W') << "nothing is written";
  EXPECT_EQ(radio.Memory(), before);
  EXPECT_EQ(cable.Received(), std::vector<Packet>{kHandshake});
  EXPECT_TRUE(unasked.ReceivedBytes().empty()) << "a port that may not be asked receives nothing";

  dialog.okButton()->click();
  EXPECT_EQ(dialog.port(), 1);
}

// The button stops a find under way: the port being asked is told stopped, the next is never
// asked, and the window was never held up meanwhile.
TEST(FindRadio, TheButtonStopsAFindUnderWay) {
  sim::PtyRadio first(EchoOnlyCable()), second(EchoOnlyCable());
  SerialPortProber prober(NamingOf({{1, first.DevicePath()}, {2, second.DevicePath()}}));
  const UsbAdapters adapters({});
  RecordingMessenger messenger;
  messenger.confirmAnswers = {true};
  PortDialog dialog(prober, 1);
  dialog.enableFinding(messenger, ServiceModeWord::standard(),
                       {{1, first.DevicePath(), true, {}}, {2, second.DevicePath(), true, {}}}, adapters);

  dialog.findButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first.Received().empty(); }, kFindBound));
  dialog.findButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isFinding(); }, kFindBound));

  EXPECT_TRUE(EntryOf(dialog, 1).endsWith(QStringLiteral(" \u2014 stopped before it could tell")))
      << EntryOf(dialog, 1).toStdString();
  EXPECT_TRUE(second.ReceivedBytes().empty()) << "the port after the stop is not asked";
  EXPECT_EQ(dialog.findButton()->text(), "&Find radio");
}

// A cable plugged in during a find: the ports are looked at again once the find is over, not
// while the finder holds one of them open (it would be listed busy and its finding lost).
TEST(FindRadio, ACablePluggedInDuringAFindIsListedWhenTheFindIsOver) {
  QTemporaryDir links;
  ASSERT_TRUE(links.isValid());
  const auto linkOf = [&](int n) { return links.filePath(QStringLiteral("com%1").arg(n)).toStdString(); };
  std::map<int, std::string> devices;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) devices[n] = linkOf(n);
  sim::PtyRadio cable(EchoOnlyCable()), plugged;
  ASSERT_EQ(::symlink(cable.DevicePath().c_str(), linkOf(1).c_str()), 0);
  SerialPortProber prober(NamingOf(devices));
  PortWatcher watcher(NamingOf(devices));
  const UsbAdapters adapters({});
  RecordingMessenger messenger;
  messenger.confirmAnswers = {true};
  PortDialog dialog(prober, 1, nullptr, &watcher);
  dialog.enableFinding(messenger, ServiceModeWord::standard(), {{1, linkOf(1), true, {}}}, adapters);

  dialog.findButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cable.Received().empty(); }, kFindBound));
  ASSERT_EQ(::symlink(plugged.DevicePath().c_str(), linkOf(7).c_str()), 0);
  emit watcher.portsChanged({7}, {});  // as the watcher tells it, at once rather than when it looks
  ASSERT_TRUE(dialog.isFinding()) << "the echo-only cable answers nothing before its time-out";
  EXPECT_EQ(dialog.portList()->count(), 1);
  EXPECT_TRUE(EntryOf(dialog, 1).endsWith(QStringLiteral(" \u2014 asking\u2026"))) << EntryOf(dialog, 1).toStdString();

  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isFinding(); }, kFindBound));
  ASSERT_EQ(dialog.portList()->count(), 2);
  EXPECT_TRUE(EntryOf(dialog, 1).endsWith(QStringLiteral(" \u2014 cable, no radio answers")))
      << EntryOf(dialog, 1).toStdString();
  EXPECT_EQ(EntryOf(dialog, 7).toStdString(), "COM7 \u2014 " + linkOf(7) + " (new)");
  EXPECT_TRUE(plugged.ReceivedBytes().empty()) << "plugged in after the find began: not asked";
}

// As the window opens it: the button asks the ports of [Ports], and OK takes the port where the
// radio answered.
TEST(FindRadio, FromTheWindowTheRadioFoundIsTakenByOk) {
  test_support::WindowRig<RecordingMessenger> rig;
  rig.radio.emplace();
  QString settings = QStringLiteral("[Ports]\n");
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    settings += QStringLiteral("COM%1=%2\n")
                    .arg(n)
                    .arg(n == 5 ? QString::fromStdString(rig.radio->DevicePath())
                                : QStringLiteral("/nonexistent-pemaro-test/tty%1").arg(n));
  }
  ASSERT_TRUE(rig.settings.Write(settings));
  rig.messenger.confirmAnswers = {true};
  QString entry;
  test_support::WhenShown<PortDialog>([&](PortDialog* dialog) {
    dialog->findButton()->click();
    if (QTest::qWaitFor([&] { return !dialog->isFinding(); }, kFindBound)) entry = dialog->portList()->currentText();
    dialog->okButton()->click();
  });
  rig.window.portButton()->click();
  EXPECT_TRUE(entry.endsWith(QStringLiteral(" \u2014 radio answers (takes both bands)"))) << entry.toStdString();
  EXPECT_EQ(rig.window.port(), 5);
  ASSERT_FALSE(rig.radio->Received().empty());
  EXPECT_EQ(rig.radio->Received().back(), kEnd);
}

// Closing the dialog while a radio is being asked: the radio still gets the end packet.
TEST(FindRadio, ClosingTheDialogMidFindLeavesTheRadioOutOfServiceMode) {
  sim::SimConfig slow;
  slow.replyDelayMs = 400;
  sim::PtyRadio radio(slow);
  SerialPortProber prober(NamingOf({{1, radio.DevicePath()}}));
  const UsbAdapters adapters({});
  RecordingMessenger messenger;
  messenger.confirmAnswers = {true};
  PortDialog dialog(prober, 1);
  dialog.enableFinding(messenger, ServiceModeWord::standard(), {{1, radio.DevicePath(), true, {}}}, adapters);
  dialog.show();
  dialog.findButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !radio.Received().empty(); }, kFindBound));
  dialog.cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isFinding(); }, kFindBound));
  ASSERT_TRUE(QTest::qWaitFor([&] { return radio.Received().size() >= 2; }, 3000)) << "no end packet";
  EXPECT_EQ(radio.Received().back(), kEnd);
}

}  // namespace
}  // namespace pemaro
