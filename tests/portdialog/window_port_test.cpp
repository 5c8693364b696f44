// The port dialog as the window opens it (the real launcher, settings and watcher) against a
// simulated radio: what OK and Cancel leave in use is judged by what reaches the radio.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "port_dialog.h"
#include "recording_messenger.h"
#include "window_rig.h"

namespace pemaro {
namespace {

using test_support::RecordingMessenger;
using Rig = test_support::WindowRig<RecordingMessenger>;

constexpr int kFollows = 10000;

const BandBlock kRadioBlock{0x14, 0x17, 0x00, 0x41, 0x46, 0x00, 0x00, 0x01,
                            0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// Settings that point every port at a device that is not there, but COM5 at `com5`: the
// machine's own serial ports never show up.
QString SettingsWithCom5At(const QString& com5) {
  QString text = QStringLiteral("[Ports]\n");
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    text += QStringLiteral("COM%1=%2\n")
                .arg(n)
                .arg(n == 5 ? com5 : QStringLiteral("/nonexistent-pemaro-test/tty%1").arg(n));
  }
  return text;
}

QStringList Fields(const MainWindow& window) {
  return {window.lowerLimitField(0)->text(), window.upperLimitField(0)->text(), window.lowerLimitField(1)->text(),
          window.upperLimitField(1)->text()};
}

sim::SimConfig Radio() {
  sim::SimConfig config;
  config.bandBlock = kRadioBlock;
  return config;
}

// The port in use (COM1 at the first start) is not there and one radio is listed: Cancel keeps
// the absent port, OK takes the radio the dialog shows selected, and the next Read reaches it.
TEST(WindowPort, OkOnTheOneRadioListedReachesItAndCancelKeepsTheAbsentPort) {
  Rig rig;
  rig.radio.emplace(Radio());
  ASSERT_TRUE(rig.settings.Write(SettingsWithCom5At(QString::fromStdString(rig.radio->DevicePath()))));
  ASSERT_EQ(rig.window.port(), 1);

  QString selected;
  test_support::WhenShown<PortDialog>([&](PortDialog* dialog) {
    selected = dialog->portList()->currentText();
    dialog->cancelButton()->click();
  });
  rig.window.portButton()->click();
  EXPECT_EQ(selected.toStdString(), "COM5 \u2014 " + rig.radio->DevicePath());
  EXPECT_EQ(rig.window.port(), 1) << "Cancel keeps the port in use, absent or not";
  EXPECT_TRUE(rig.radio->Received().empty()) << "the dialog only opens and closes the port";

  test_support::WhenShown<PortDialog>([](PortDialog* dialog) { dialog->okButton()->click(); });
  rig.window.portButton()->click();
  ASSERT_EQ(rig.window.port(), 5);
  rig.window.readButton()->click();
  EXPECT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});
  EXPECT_FALSE(rig.radio->Received().empty()) << "the read went out to the radio";
  EXPECT_EQ(Fields(rig.window), (QStringList{"140", "170", "410", "460"}));
}

// The cable is plugged in while the dialog is open (a link appears where the settings name
// COM5's device): its port is listed and selected, and OK and Read reach the radio behind it.
TEST(WindowPort, ACablePluggedInWhileTheDialogIsOpenIsFoundAndReached) {
  QTemporaryDir links;
  ASSERT_TRUE(links.isValid());
  const QString link = links.filePath(QStringLiteral("usb-adapter"));
  Rig rig;
  rig.radio.emplace(Radio());
  ASSERT_TRUE(rig.settings.Write(SettingsWithCom5At(link)));

  bool emptyFirst = false;
  bool listed = false;
  test_support::WhenShown<PortDialog>([&](PortDialog* dialog) {
    emptyFirst = dialog->portList()->count() == 0 && !dialog->okButton()->isEnabled();
    const std::string target = rig.radio->DevicePath();
    const bool plugged = ::symlink(target.c_str(), QFile::encodeName(link).constData()) == 0;
    listed = plugged && QTest::qWaitFor([&] { return dialog->portList()->count() == 1; }, kFollows);
    if (listed) listed = dialog->portList()->currentData().toInt() == 5 && dialog->okButton()->isEnabled();
    dialog->okButton()->click();
    if (dialog->isVisible()) dialog->cancelButton()->click();  // OK did nothing: the test fails, not hangs
  });
  rig.window.portButton()->click();
  EXPECT_TRUE(emptyFirst) << "nothing was there when the dialog opened";
  ASSERT_TRUE(listed) << "the plugged-in port was listed and selected";
  ASSERT_EQ(rig.window.port(), 5);
  rig.window.readButton()->click();
  EXPECT_EQ(rig.messenger.Texts(), QStringList{"Read OK"});
  EXPECT_FALSE(rig.radio->Received().empty());
  EXPECT_EQ(Fields(rig.window), (QStringList{"140", "170", "410", "460"}));
}

}  // namespace
}  // namespace pemaro
