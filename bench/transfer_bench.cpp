// Read and write through the main window's buttons against the simulated radio, the line paced
// at 9600 baud 8N1, each timed from the click to the dialog closed (the moment "Read OK" or
// "Write OK" would appear) and set against the time the wire alone needs.
//
// The wire bound counts, per exchange, the tool's packet (its echo overlaps it on the wire, so
// the echo is not counted again) and the radio's reply, at 10 bits a byte: a read is
// 7+1, 2+7, 1+1 and 4+20 bytes, a write of a 7-byte block 7+1, 2+7, 1+1 and 11+1. The end packet
// is left out: the tool does not wait for it (a pty takes it at once), so counting it would flatter
// the ratio.
//
//   pemaro-transfer-bench [runs]   prints one table row for each direction
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "form_main.h"
#include "pty_radio.h"
#include "sim_radio.h"
#include "window_rig.h"

namespace pemaro::bench {
namespace {

constexpr double kBitsPerByte = 10;
constexpr double kBaud = 9600;

struct Figures {
  std::vector<double> millis;
  std::size_t wireBytes = 0;
};

// Bytes the wire carries for what the tool sent: the tool's own bytes up to the end packet and
// the radio's replies to them, found by replaying them through a fresh model of the radio.
std::size_t WireBytes(const sim::SimConfig& config, const std::vector<std::uint8_t>& sent) {
  sim::SimRadio replay(config);
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {  // the last byte is the end packet
    count += 1 + replay.OnByte(sent[i]).reply.size();
  }
  return count;
}

std::optional<Figures> Measure(QPushButton* button, const QString& confirmation, sim::PtyRadio& radio,
                               const sim::SimConfig& config, StampingMessenger& messenger, int runs) {
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    radio.ClearReceived();
    messenger.texts.clear();
    QApplication::processEvents();
    const Clock::time_point clicked = Clock::now();
    button->click();  // returns once the modal dialog has closed and the confirmation is shown
    if (messenger.texts != QStringList{confirmation}) {
      std::fprintf(stderr, "run %d: expected \"%s\", got \"%s\"\n", run + 1, qPrintable(confirmation),
                   qPrintable(messenger.texts.join(QStringLiteral(" | "))));
      return std::nullopt;
    }
    figures.millis.push_back(Millis(messenger.lastAt - clicked));
    // The radio's thread may not have taken the end packet yet.
    auto sent = radio.ReceivedBytes();
    for (int wait = 0; wait < 100 && (sent.empty() || sent.back() != 'E'); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sent = radio.ReceivedBytes();
    }
    if (sent.empty() || sent.back() != 'E') {
      std::fprintf(stderr, "run %d: the transfer did not end with the end packet\n", run + 1);
      return std::nullopt;
    }
    const std::size_t wire = WireBytes(config, sent);
    if (figures.wireBytes != 0 && wire != figures.wireBytes) {
      std::fprintf(stderr, "run %d: %zu bytes on the wire, %zu before\n", run + 1, wire, figures.wireBytes);
      return std::nullopt;
    }
    figures.wireBytes = wire;
  }
  return figures;
}

void PrintRow(const char* what, const Figures& f) {
  const double median = Median(f.millis);
  const double wireMs = static_cast<double>(f.wireBytes) * kBitsPerByte / kBaud * 1000;
  const auto [lo, hi] = std::minmax_element(f.millis.begin(), f.millis.end());
  std::printf("| %s | %.1f ms (%zu runs, %.1f to %.1f) | wire %.1f ms (%zu bytes) | %.2f | 1.10 or below |\n", what,
              median, f.millis.size(), *lo, *hi, wireMs, f.wireBytes, median / wireMs);
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) {
    std::fprintf(stderr, "usage: pemaro-transfer-bench [runs]\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  sim::SimConfig config;  // paced, echoing, answering at once
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  WindowRig rig(config);
  if (!rig.ready) {
    std::fprintf(stderr, "cannot write a private settings file\n");
    return 1;
  }
  sim::PtyRadio& radio = rig.radio;
  StampingMessenger& messenger = rig.messenger;
  FormMain& window = rig.window;
  QApplication::processEvents();

  const auto read = Measure(window.CommandRead(), QStringLiteral("Read OK"), radio, config, messenger, runs);
  if (!read) return 1;
  window.ComboModel()->setCurrentIndex(1);  // KB: a 7-byte block with its edition mark
  const auto write = Measure(window.CommandWrite(), QStringLiteral("Write OK"), radio, config, messenger, runs);
  if (!write) return 1;

  PrintRow("Read, click to dialog closed", *read);
  PrintRow("Write (7-byte block), click to dialog closed", *write);
  return 0;
}
