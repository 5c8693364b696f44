// A main window wired to the real dialogs and settings, and a simulated radio on a
// pseudo-terminal that the settings file names as COM1.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "app_dialogs.h"
#include "form_main.h"
#include "pty_radio.h"
#include "recording_messenger.h"

namespace pemaro {

using test_support::RecordingMessenger;
using Packet = std::vector<std::uint8_t>;

inline const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};
inline const Packet kReadRequest{'R', 0x0F, 0x80, 0x10};

// Long enough for eleven one-second reply time-outs.
inline constexpr auto kWatchdog = std::chrono::seconds(30);

// The radio's replies are paced at 9600 baud as on a real line; only the retry cases wait
// for a reply time-out.
class TransferE2E : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }
  void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

  void StartRadio(sim::SimConfig config) {
    radio_.emplace(std::move(config));
    WriteSettings("[Ports]\nCOM1=" + QString::fromStdString(radio_->DevicePath()) + "\n");
  }

  void WriteSettings(const QString& text) {
    QDir(config_.path()).mkpath(QStringLiteral("PemaroSetBand"));
    QFile file(config_.path() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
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
    return {form_.TextFreqLow(0)->text(), form_.TextFreqHigh(0)->text(), form_.TextFreqLow(1)->text(),
            form_.TextFreqHigh(1)->text()};
  }

  // What the radio has framed so far, once it has at least `count` packets (or after a bound):
  // the tool does not wait for the radio to take its last packet, the end packet.
  std::vector<Packet> Received(std::size_t count) const {
    radio_->WaitForPackets(count, std::chrono::seconds(2));
    return radio_->Received();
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

  QTemporaryDir config_;
  SharedState state_;
  RecordingMessenger messenger_;
  AppDialogs dialogs_{state_, messenger_};
  FormMain form_{state_, messenger_, dialogs_};
  std::optional<sim::PtyRadio> radio_;
};

inline sim::SimConfig RadioOf(int editionIndex) {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[static_cast<std::size_t>(editionIndex)]);
  return config;
}


}  // namespace pemaro
