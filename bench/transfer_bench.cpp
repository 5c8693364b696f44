// Transfer times of the tool set against the bare client (bare_client.h): the least a program
// must do for the same packets on the same line. Both talk to the simulated radio on a
// pseudo-terminal, paced as a 9600 baud 8N1 cable with echo.
//
// - First read of a freshly started program: pemaro-first-read (the real window, one click on
//   Read) and pemaro-bare-client (one read) are started in turn, `runs` times each, each with a
//   radio of its own.
// - Warm read and write: in this process, through the main window's buttons, each run followed
//   by a bare client transfer on the same radio, after one untimed round of each.
// The tool is timed from the click to its confirmation ("Read OK"; for a write, "Write sent: ...",
// since the window writes here without its read before and its read-back after, so that its
// packets are the bare client's), the bare client from its first call to the device closed.
// Both include opening and closing the port.
// Each kind of transfer gets a second row: its exchange as the radio sees it, from the handshake
// reaching the radio to the end packet reaching it.
//
//   pemaro-transfer-bench [runs] [--label LABEL] [--breakdown FILE] [--verbose]
//     prints one table row per figure; FILE gets where the time went (see wire_trace.h);
//     --verbose prints every transfer's split to stderr
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QWindow>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "bare_client.h"
#include "bench_support.h"
#include "main_window.h"
#include "window_rig.h"
#include "wire_trace.h"

namespace pemaro::bench {
namespace {

using Rig = test_support::WindowRig<StampingMessenger>;

bool verbose = false;
DialogWatch* dialogs = nullptr;

void Note(const char* what, const std::optional<Breakdown>& b) {
  if (verbose && b) std::fprintf(stderr, "%-18s %s\n", what, b->Line().c_str());
}

// Figures of one kind of transfer: the tool's and the bare client's, run for run.
struct Series {
  std::vector<Breakdown> tool;
  std::vector<Breakdown> bare;
};

std::vector<double> Column(const std::vector<Breakdown>& runs, double Breakdown::*field) {
  std::vector<double> values;
  for (const Breakdown& b : runs) values.push_back(b.*field);
  return values;
}

// Lets the event loop run for a while: deferred deletions, the radio noticing the close.
void Settle(std::chrono::milliseconds span) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < span.count()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

constexpr std::chrono::milliseconds kBetweenTransfers{30};

// One click on `button`, which must end with one message box, beginning with `confirmation`.
std::optional<Breakdown> ToolTransfer(Rig& rig, WireTrace& trace, const sim::SimConfig& config, QPushButton* button,
                                      const QString& confirmation) {
  Settle(kBetweenTransfers);
  trace.Clear();
  dialogs->Reset();
  rig.messenger.texts.clear();
  const Clock::time_point clicked = Clock::now();
  button->click();  // returns once the transfer is over and its confirmation shown
  if (rig.messenger.texts.size() != 1 || !rig.messenger.texts[0].startsWith(confirmation)) {
    std::fprintf(stderr, "expected \"%s\", got \"%s\"\n", qPrintable(confirmation),
                 qPrintable(rig.messenger.texts.join(QStringLiteral(" | "))));
    return std::nullopt;
  }
  std::string error;
  auto split = trace.Split(config, clicked, rig.messenger.lastAt, dialogs->hidden, error, dialogs->resultArrived);
  if (!split) std::fprintf(stderr, "tool %s: %s\n", qPrintable(confirmation), error.c_str());
  return split;
}

std::optional<Breakdown> BareTransfer(Rig& rig, WireTrace& trace, const sim::SimConfig& config,
                                      const std::function<BareResult(const std::string&)>& transfer) {
  Settle(kBetweenTransfers);
  const std::string device = rig.radio->DevicePath();
  trace.Clear();
  const Clock::time_point start = Clock::now();
  const BareResult result = transfer(device);
  const Clock::time_point end = Clock::now();
  if (!result.ok) {
    std::fprintf(stderr, "bare client: %s\n", result.error.c_str());
    return std::nullopt;
  }
  std::string error;
  auto split = trace.Split(config, start, end, std::nullopt, error);
  if (!split) std::fprintf(stderr, "bare client: %s\n", error.c_str());
  return split;
}

// The last line-separated "ok ..." line of a child's output, and the line after it.
std::optional<Breakdown> RunChild(const QString& program, const QStringList& args, QString* platform) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(program, args);
  if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::fprintf(stderr, "%s %s failed (%s)\n", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 qPrintable(child.errorString()));
    child.kill();
    child.waitForFinished();
    return std::nullopt;
  }
  const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
  if (platform && lines.size() > 1) *platform = lines[1].trimmed();
  return Breakdown::Parse(lines.value(0).toStdString());
}

void PrintRow(const char* what, const Series& s) {
  const std::vector<double> tool = Column(s.tool, &Breakdown::total);
  const double median = Median(tool);
  const double bare = Median(Column(s.bare, &Breakdown::total));
  const double wire = Median(Column(s.tool, &Breakdown::wire));
  const auto [lo, hi] = std::minmax_element(tool.begin(), tool.end());
  std::printf(
      "| %s | %.1f ms (%zu runs, %.1f to %.1f) | bare client %.1f ms (wire alone %.1f ms) | %.2f | 1.10 or below |\n",
      what, median, tool.size(), *lo, *hi, bare, wire, median / bare);
}

// The exchange as the radio sees it: from the handshake reaching it to the end packet reaching
// it, that is the wire and every turnaround between packets. Whatever the tool checks of each
// reply while it sends the next packet shows here; what it does before the first packet and
// after the last (the port, the end packet's echo and the quiet behind it, the history, the
// window) does not, and is in the rows above.
void PrintExchangeRow(const char* what, const Series& s) {
  const auto exchange = [](const std::vector<Breakdown>& runs) {
    std::vector<double> values;
    for (const Breakdown& b : runs) values.push_back(b.wire + b.turnaround);
    return values;
  };
  const std::vector<double> tool = exchange(s.tool);
  const double median = Median(tool);
  const double bare = Median(exchange(s.bare));
  const auto [lo, hi] = std::minmax_element(tool.begin(), tool.end());
  std::printf("| %s | %.2f ms (%zu runs, %.2f to %.2f) | bare client %.2f ms | %.2f | 1.05 or below |\n", what, median,
              tool.size(), *lo, *hi, bare, median / bare);
}

void WriteBreakdown(const QString& path, const std::vector<std::pair<std::string, const Series*>>& all) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return;
  }
  QString text = QStringLiteral(
      "| Where the time goes (medians, ms) | setup | wire | turnaround | teardown | of it, until the dialog is hidden "
      "| of it, from the result reaching the window to the message | total |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const auto& [name, series] : all) {
    for (const auto& [who, runs] : {std::pair{"tool", &series->tool}, std::pair{"bare client", &series->bare}}) {
      const double hidden = Median(Column(*runs, &Breakdown::untilDialogHidden));
      const double toMessage = Median(Column(*runs, &Breakdown::resultToMessage));
      const auto cell = [](double v) { return v < 0 ? QString() : QString::asprintf("%.2f", v); };
      text += QString::asprintf("| %s: %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %.2f |\n", name.c_str(), who,
                                Median(Column(*runs, &Breakdown::setup)), Median(Column(*runs, &Breakdown::wire)),
                                Median(Column(*runs, &Breakdown::turnaround)),
                                Median(Column(*runs, &Breakdown::teardown)), qPrintable(cell(hidden)),
                                qPrintable(cell(toMessage)), Median(Column(*runs, &Breakdown::total)));
    }
  }
  file.write(text.toUtf8());
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  int runs = 15;
  QString display;
  QString breakdownPath;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QStringLiteral("--label") && i + 1 < argc) {
      display = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == QStringLiteral("--verbose")) {
      verbose = true;
    } else if (arg == QStringLiteral("--breakdown") && i + 1 < argc) {
      breakdownPath = QString::fromLocal8Bit(argv[++i]);
    } else {
      runs = std::atoi(argv[i]);
    }
  }
  if (runs < 1) {
    std::fprintf(stderr, "usage: pemaro-transfer-bench [runs] [--label LABEL] [--breakdown FILE] [--verbose]\n");
    return 2;
  }
  QApplication app(argc, argv);
  DialogWatch watch;
  dialogs = &watch;
  app.installEventFilter(&watch);
  if (display.isEmpty()) display = QGuiApplication::platformName();
  const QString benchDir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();

  // First reads, each in a process of its own, the tool and the bare client in turn.
  Series first;
  QString childPlatform;
  for (int run = 0; run < runs; ++run) {
    const auto tool = RunChild(benchDir + QStringLiteral("/pemaro-first-read"), {}, &childPlatform);
    const auto bare = RunChild(benchDir + QStringLiteral("/pemaro-bare-client"), {QStringLiteral("read")}, nullptr);
    Note("first read: tool", tool);
    Note("first read: bare", bare);
    if (!tool || !bare) return 1;
    first.tool.push_back(*tool);
    first.bare.push_back(*bare);
  }
  if (childPlatform == QGuiApplication::platformName()) childPlatform = display;

  const sim::SimConfig config = PacedRadio();
  WireTrace trace;
  Rig rig;
  rig.radio.emplace(config, trace.Observer());
  const LineHolder plugged(rig.radio->DevicePath());
  // The write's own exchange alone, as the bare client's.
  if (!plugged.Ok() ||
      !rig.settings.Write(QStringLiteral("BackupBeforeWrite=false\nVerifyAfterWrite=false\n[Ports]\nCOM1=") +
                          QString::fromStdString(rig.radio->DevicePath()) + QStringLiteral("\n"))) {
    std::fprintf(stderr, "cannot open the radio's line or write a private settings file\n");
    return 1;
  }
  rig.window.show();
  Settle(std::chrono::milliseconds(200));

  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  const std::array<std::uint8_t, 7> kbData{kb[0], kb[1], kb[2], kb[3], kb[4], kb[5], kb[kEditionMarkOffset]};
  auto bareRead = [&](const std::string& device) {
    BareResult r = BareRead(device);
    if (r.ok && r.block != config.bandBlock) r = {false, "the block read is not the radio's", {}};
    return r;
  };
  auto bareWrite = [&](const std::string& device) { return BareWrite(device, kbData); };
  // Before each write the radio holds KA, so that a write that stores nothing shows.
  auto radioHoldsKb = [&] {
    const RadioImage memory = rig.radio->Memory();
    return bandBlockOf(memory) == kb;
  };
  auto resetRadio = [&] { rig.radio->SetBandBlock(sim::BandBlockFor(kEditions[0])); };

  QPushButton* read = rig.window.readButton();
  QPushButton* write = rig.window.writeButton();
  // One untimed round of each, so that what follows is warm.
  if (!ToolTransfer(rig, trace, config, read, QStringLiteral("Read OK")) || !BareTransfer(rig, trace, config, bareRead))
    return 1;
  rig.window.modelList()->setCurrentIndex(1);  // KB: a 7-byte block with its edition mark
  if (!ToolTransfer(rig, trace, config, write, QStringLiteral("Write sent: ")) ||
      !BareTransfer(rig, trace, config, bareWrite))
    return 1;

  Series warmRead;
  for (int run = 0; run < runs; ++run) {
    const auto tool = ToolTransfer(rig, trace, config, read, QStringLiteral("Read OK"));
    const auto bare = BareTransfer(rig, trace, config, bareRead);
    Note("warm read: tool", tool);
    Note("warm read: bare", bare);
    if (!tool || !bare) return 1;
    warmRead.tool.push_back(*tool);
    warmRead.bare.push_back(*bare);
  }
  rig.window.modelList()->setCurrentIndex(1);
  Series warmWrite;
  for (int run = 0; run < runs; ++run) {
    resetRadio();
    const auto tool = ToolTransfer(rig, trace, config, write, QStringLiteral("Write sent: "));
    if (!tool || !radioHoldsKb()) {
      std::fprintf(stderr, "the tool's write did not store KB\n");
      return 1;
    }
    resetRadio();
    const auto bare = BareTransfer(rig, trace, config, bareWrite);
    if (!bare || !radioHoldsKb()) {
      std::fprintf(stderr, "the bare client's write did not store KB\n");
      return 1;
    }
    Note("write: tool", tool);
    Note("write: bare", bare);
    warmWrite.tool.push_back(*tool);
    warmWrite.bare.push_back(*bare);
  }

  const std::string firstName =
      "First read of a freshly started program (" + childPlatform.toStdString() + "), click to \"Read OK\"";
  const std::string readName = "Read, warm (" + display.toStdString() + "), click to \"Read OK\"";
  const std::string writeName =
      "Write (7-byte block), warm (" + display.toStdString() + "), click to \"Write sent\" (no read before or after)";
  PrintRow(firstName.c_str(), first);
  PrintRow(readName.c_str(), warmRead);
  PrintRow(writeName.c_str(), warmWrite);
  PrintExchangeRow("First read of a freshly started program, the exchange at the radio (handshake to end packet)",
                   first);
  PrintExchangeRow("Read, warm, the exchange at the radio (handshake to end packet)", warmRead);
  PrintExchangeRow("Write (7-byte block), warm, the exchange at the radio (handshake to end packet)", warmWrite);
  if (!breakdownPath.isEmpty()) {
    WriteBreakdown(breakdownPath, {{"First read", &first}, {"Warm read", &warmRead}, {"Write", &warmWrite}});
  }
  return 0;
}
