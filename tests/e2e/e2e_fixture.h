// The end-to-end cases press the buttons of a WindowRig's main window (real launcher, runner,
// dialogs and serial port) and judge the outcome by what the simulated radio received and holds.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <vector>

#include "recording_messenger.h"
#include "window_rig.h"

namespace pemaro {

using test_support::RecordingMessenger;
using Packet = std::vector<std::uint8_t>;

inline const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};
inline const Packet kReadRequest{'R', 0x0F, 0x80, 0x10};
inline const QStringList kKaTexts{"136", "174", "400", "470"};
inline const QStringList kKbTexts{"144", "148", "420", "450"};
inline const QString kQuestion = QStringLiteral("Check connection!Retry or cancel?");
inline const QString kReselect = QStringLiteral("Please reselect COM port!");

// Long enough for eleven one-second reply time-outs.
inline constexpr auto kWatchdog = std::chrono::seconds(30);

inline sim::SimConfig RadioOf(int editionIndex) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[static_cast<std::size_t>(editionIndex)]);
  return config;
}

// The radio's replies are paced at 9600 baud as on a real line; only the retry cases wait
// for a reply time-out.
class TransferE2E : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.settings.Ok()); }

  void StartRadio(const sim::SimConfig& config) { ASSERT_TRUE(rig_.StartRadio(config)); }
  // The window's write without its read before and its read-back after: the write's own
  // exchange alone (call after StartRadio, which names the radio's port afresh).
  void WriteWithoutBackupOrReadBack() {
    ASSERT_TRUE(rig_.settings.Write(QStringLiteral("BackupBeforeWrite=false\nVerifyAfterWrite=false\n[Ports]\nCOM1=") +
                                    QString::fromStdString(rig_.radio->DevicePath()) + QStringLiteral("\n")));
  }

  // Presses a button of the window; a transfer that has not ended within the watchdog's time
  // is closed and fails the test instead of hanging the suite.
  void Press(QPushButton* button) {
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        stuck = true;
        modal->close();
      }
    });
    watchdog.start(kWatchdog);
    button->click();
    EXPECT_FALSE(stuck) << "the transfer dialog did not close by itself";
  }

  QStringList Fields() const {
    const MainWindow& w = rig_.window;
    return {w.lowerLimitField(0)->text(), w.upperLimitField(0)->text(), w.lowerLimitField(1)->text(),
            w.upperLimitField(1)->text()};
  }

  // What the radio has framed so far, once it has at least `count` packets (or after a bound):
  // the tool does not wait for the radio to take its last packet, the end packet.
  std::vector<Packet> Received(std::size_t count) const {
    radio().WaitForPackets(count, std::chrono::seconds(2));
    return radio().Received();
  }

  // Only what the tool sent after the handshake and identify exchange, the end packet included.
  std::vector<Packet> BlockPackets() const {
    const auto received = Received(5);
    std::vector<Packet> block;
    for (const Packet& p : received) {
      if (p.front() == 'R' || p.front() == 'W' || p.front() == 'E') block.push_back(p);
    }
    return block;
  }

  // The history the window's transfers keep, in the rig's private state directory.
  QString HistoryFile() const { return rig_.settings.StateDirectory() + QStringLiteral("/history.jsonl"); }

  const sim::PtyRadio& radio() const { return *rig_.radio; }
  MainWindow& window() { return rig_.window; }
  RecordingMessenger& messenger() { return rig_.messenger; }

  test_support::WindowRig<RecordingMessenger> rig_;
};

}  // namespace pemaro
