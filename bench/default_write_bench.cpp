// The default write from the command line: `pemarosetband-cli write --edition KB --device DEV`,
// which reads the band block before the write (twice: the two must agree), writes it and reads
// it back, set against the bare client (bare_client.h) doing the same exchanges one after
// another on the same paced radio. Which exchanges those are is taken from what the radio saw of
// the tool's run, so the same bench measures a program that reads once before the write too.
// The two take turns; the first pair is dropped.
//
// Two figures: at the radio (the first handshake reaching it to the last end packet reaching it)
// and the whole run (the tool's process start to its exit; the bare client's first call to its
// last device closed, in this process).
//
//   pemaro-default-write-bench CLI [runs]   prints two table rows
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_client.h"
#include "bench_support.h"
#include "pty_radio.h"
#include "wire_trace.h"

namespace pemaro::bench {
namespace {

struct Run {
  double total = 0;    // ms, start to end
  double atRadio = 0;  // ms, first handshake at the radio to the last end packet there
  int readsBefore = 0;
  int readsAfter = 0;
};

// The packets of one run, once the last end packet has come and the line has stayed quiet.
std::vector<WireTrace::Packet> SettledPackets(const WireTrace& trace) {
  std::size_t seen = 0;
  for (int wait = 0; wait < 100; ++wait) {
    const std::vector<WireTrace::Packet> packets = trace.Packets();
    if (!packets.empty() && packets.size() == seen && packets.back().bytes == std::vector<std::uint8_t>{'E'})
      return packets;
    seen = packets.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return trace.Packets();
}

// What the radio saw: the span at the radio and the reads on either side of the one write.
std::optional<Run> Measure(const WireTrace& trace, Clock::time_point start, Clock::time_point end) {
  const std::vector<WireTrace::Packet> packets = SettledPackets(trace);
  if (packets.empty()) return std::nullopt;
  Run run;
  run.total = Millis(end - start);
  run.atRadio = Millis(packets.back().at - packets.front().at);
  int writes = 0;
  for (const WireTrace::Packet& p : packets) {
    if (p.bytes.front() == 'W') ++writes;
    if (p.bytes.front() == 'R') ++(writes == 0 ? run.readsBefore : run.readsAfter);
  }
  if (writes != 1) return std::nullopt;
  return run;
}

std::optional<Run> ToolWrite(const QString& cli, const QProcessEnvironment& environment, const std::string& device,
                             WireTrace& trace) {
  trace.Clear();
  QProcess process;
  process.setProcessEnvironment(environment);
  const Clock::time_point start = Clock::now();
  process.start(cli, {QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KB"),
                      QStringLiteral("--device"), QString::fromStdString(device)});
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "the tool's write failed: %s\n", process.readAllStandardError().constData());
    return std::nullopt;
  }
  const Clock::time_point end = Clock::now();
  return Measure(trace, start, end);
}

std::optional<Run> BareWrites(const std::string& device, int readsBefore, int readsAfter, WireTrace& trace) {
  // What the tool writes for edition KB: its six limit bytes and its mark.
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  const std::array<std::uint8_t, 7> data{kb[0], kb[1], kb[2], kb[3], kb[4], kb[5], kb[kEditionMarkOffset]};
  trace.Clear();
  const Clock::time_point start = Clock::now();
  // The bare client does not wait for its end packet's echo, which would then meet the next
  // exchange's handshake; so each exchange waits for its end packet to reach the radio and for
  // the echo's byte time, as the tool waits for that echo and a quiet line.
  auto ended = [&trace] {
    for (int wait = 0; wait < 2000; ++wait) {
      const std::vector<WireTrace::Packet> packets = trace.Packets();
      if (!packets.empty() && packets.back().bytes == std::vector<std::uint8_t>{'E'}) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(kEndQuiet);
  };
  BareResult result{true, {}, {}};
  for (int i = 0; result.ok && i < readsBefore; ++i) {
    result = BareRead(device);
    if (result.ok) ended();
  }
  if (result.ok) result = BareWrite(device, data);
  for (int i = 0; result.ok && i < readsAfter; ++i) {
    ended();
    result = BareRead(device);
  }
  const Clock::time_point end = Clock::now();
  if (!result.ok) {
    std::fprintf(stderr, "the bare client's exchanges failed: %s\n", result.error.c_str());
    return std::nullopt;
  }
  return Measure(trace, start, end);
}

int RunBench(const QString& cli, int runs) {
  QTemporaryDir dir;
  const sim::SimConfig config = PacedRadio();
  WireTrace trace;
  sim::PtyRadio radio(config, trace.Observer());
  const std::string device = radio.DevicePath();
  const LineHolder plugged(device);  // plugged in throughout, as on a bench
  if (!plugged.Ok()) return 1;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));

  std::vector<double> toolTotal, toolRadio, bareTotal, bareRadio;
  int readsBefore = 0, readsAfter = 0;
  for (int run = 0; run <= runs; ++run) {
    const std::optional<Run> tool = ToolWrite(cli, environment, device, trace);
    if (!tool) return 1;
    readsBefore = tool->readsBefore;
    readsAfter = tool->readsAfter;
    const std::optional<Run> bare = BareWrites(device, readsBefore, readsAfter, trace);
    if (!bare) return 1;
    if (run == 0) continue;  // the first pair warms the caches
    toolTotal.push_back(tool->total);
    toolRadio.push_back(tool->atRadio);
    bareTotal.push_back(bare->total);
    bareRadio.push_back(bare->atRadio);
  }
  const int exchanges = readsBefore + 1 + readsAfter;
  std::printf(
      "| Default write (pemarosetband-cli: %d read%s before, write, %d read-back), at the radio | %.1f ms (%d runs) "
      "| bare client, the same %d exchanges, %.1f ms | %.2f | 1.03 or below |\n",
      readsBefore, readsBefore == 1 ? "" : "s", readsAfter, Median(toolRadio), runs, exchanges, Median(bareRadio),
      Median(toolRadio) / Median(bareRadio));
  std::printf(
      "| Default write, process start to exit | %.1f ms (%d runs) | bare client in-process, the same %d exchanges, "
      "%.1f ms | %.2f | - |\n",
      Median(toolTotal), runs, exchanges, Median(bareTotal), Median(toolTotal) / Median(bareTotal));
  return 0;
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLI [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  return pemaro::bench::RunBench(QString::fromLocal8Bit(argv[1]), runs);
}
