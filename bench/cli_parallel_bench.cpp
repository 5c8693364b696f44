// Many radios at once from the command line: the default `pemarosetband-cli write --edition KB`
// (two reads that must agree, the write, the read-back) on N = 1, 8, 32 and 99 simulated radios
// in one command, each on its own pseudo-terminal line, timed from the start of the process to
// its exit; against N bare writers doing the same exchanges at once (pemaro-bare-writers, beside
// this program), and against the tool on one radio; at 99 radios also the same command with
// --no-history, which leaves the history's own cost out. Every radio is set back to edition KA
// before each run and must hold KB after it, and in the first round each radio must have been
// sent the same packets by the bare writers as by the tool, or the bench fails. The runs take
// turns; the first round is dropped.
//
//   pemaro-cli-parallel-bench CLI [runs]   prints the table rows
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aim_table.h"
#include "bench_support.h"
#include "pty_radio.h"
#include "sim_radio.h"
#include "wire_trace.h"

namespace pemaro::bench {
namespace {

constexpr std::array<int, 4> kCounts{1, 8, 32, 99};
constexpr int kRadios = 99;

struct Bench {
  QString cli;
  QString bare;
  QProcessEnvironment environment;
  std::vector<std::unique_ptr<WireTrace>> traces;  // one a radio, made before it
  std::vector<std::unique_ptr<sim::PtyRadio>> radios;

  // Runs `program` to its exit; its time, or a negative number when it failed or a radio was left
  // without edition KB's block.
  double time(const QString& program, const QStringList& arguments, int count) {
    for (int i = 0; i < count; ++i) {
      radios[static_cast<std::size_t>(i)]->SetBandBlock(sim::BandBlockFor(kEditions[0]));
      traces[static_cast<std::size_t>(i)]->Clear();
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    const Clock::time_point start = Clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      std::fprintf(stderr, "%s on %d radios failed: %s\n", qPrintable(QFileInfo(program).fileName()), count,
                   process.readAllStandardError().constData());
      return -1;
    }
    const double took = Millis(Clock::now() - start);
    const BandBlock kb = sim::BandBlockFor(kEditions[1]);
    for (int i = 0; i < count; ++i) {
      if (bandBlockOf(radios[static_cast<std::size_t>(i)]->Memory()) != kb) {
        std::fprintf(stderr, "%s on %d radios left radio %d without KB\n", qPrintable(QFileInfo(program).fileName()),
                     count, i + 1);
        return -1;
      }
    }
    return took;
  }

  // What each of the first `count` radios was sent since its run began: its packets' first
  // bytes, once its last end packet has come and its line has stayed quiet.
  std::vector<std::string> sent(int count) const {
    std::vector<std::string> kinds;
    for (int i = 0; i < count; ++i) {
      const WireTrace& trace = *traces[static_cast<std::size_t>(i)];
      std::size_t seen = 0;
      std::vector<WireTrace::Packet> packets;
      for (int wait = 0; wait < 100; ++wait) {
        packets = trace.Packets();
        if (!packets.empty() && packets.size() == seen && packets.back().bytes == std::vector<std::uint8_t>{'E'}) break;
        seen = packets.size();
        QThread::msleep(20);
      }
      std::string radio;
      for (const WireTrace::Packet& p : packets) radio += static_cast<char>(p.bytes.front());
      kinds.push_back(radio);
    }
    return kinds;
  }

  double tool(int count, bool keepHistory = true) {
    QStringList arguments{QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KB")};
    for (int port = 1; port <= count; ++port)
      arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(port);
    if (!keepHistory) arguments << QStringLiteral("--no-history");
    return time(cli, arguments, count);
  }

  double bareWriters(int count) {
    QStringList arguments;
    for (int i = 0; i < count; ++i)
      arguments << QString::fromStdString(radios[static_cast<std::size_t>(i)]->DevicePath());
    return time(bare, arguments, count);
  }
};

int Run(const QString& cli, int runs) {
  QTemporaryDir dir;
  Bench bench;
  bench.cli = cli;
  bench.bare = QCoreApplication::applicationDirPath() + QStringLiteral("/pemaro-bare-writers");
  std::vector<std::unique_ptr<LineHolder>> cables;  // plugged in throughout, as on a bench
  QByteArray settings = "[Ports]\n";
  for (int port = 1; port <= kRadios; ++port) {
    bench.traces.push_back(std::make_unique<WireTrace>());
    bench.radios.push_back(std::make_unique<sim::PtyRadio>(sim::SimConfig{}, bench.traces.back()->Observer()));
    cables.push_back(std::make_unique<LineHolder>(bench.radios.back()->DevicePath()));
    settings +=
        "COM" + QByteArray::number(port) + "=" + QByteArray::fromStdString(bench.radios.back()->DevicePath()) + "\n";
  }
  QDir().mkpath(dir.path() + QStringLiteral("/config/PemaroSetBand"));
  QFile file(dir.path() + QStringLiteral("/config/PemaroSetBand/PemaroSetBand.conf"));
  if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) return 1;
  file.close();
  bench.environment = QProcessEnvironment::systemEnvironment();
  bench.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
  bench.environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));

  std::map<int, std::vector<double>> tool, bare;
  std::vector<double> noHistory;  // at the largest count: what the history's appends cost there
  for (int run = 0; run <= runs; ++run) {
    for (const int count : kCounts) {
      const double mine = bench.tool(count);
      const std::vector<std::string> toolSent = run == 0 ? bench.sent(count) : std::vector<std::string>{};
      const double yardstick = bench.bareWriters(count);
      if (mine < 0 || yardstick < 0) return 1;
      if (run == 0) {  // the first round warms the caches, and checks that the yardstick does the tool's work
        const std::vector<std::string> bareSent = bench.sent(count);
        for (std::size_t i = 0; i < toolSent.size(); ++i) {
          if (toolSent[i] != bareSent[i] || toolSent[i].empty()) {
            std::fprintf(stderr,
                         "at %d radios, radio %zu was not sent the same by the bare writers as by the tool "
                         "(each packet's first byte):\n  tool: %s\n  bare: %s\n",
                         count, i + 1, QByteArray::fromStdString(toolSent[i]).toHex(' ').constData(),
                         QByteArray::fromStdString(bareSent[i]).toHex(' ').constData());
            return 1;
          }
        }
        continue;
      }
      tool[count].push_back(mine);
      bare[count].push_back(yardstick);
    }
    const double without = bench.tool(kRadios, false);
    if (without < 0) return 1;
    if (run > 0) noHistory.push_back(without);
  }
  const double one = Median(tool[1]);
  for (const int count : kCounts) {
    const double mine = Median(tool[count]), yardstick = Median(bare[count]);
    const std::string measured = formatted("%.1f ms (%d runs)", mine, runs);
    printAimRow(formatted("%d radio%s at once: the default write KB (pemarosetband-cli, process start to exit), "
                          "against as many bare writers doing the same exchanges",
                          count, count == 1 ? "" : "s"),
                measured, formatted("%d bare writer%s %.1f ms", count, count == 1 ? "" : "s", yardstick),
                mine / yardstick, 1.10);
    if (count == 1) continue;  // one radio against itself says nothing
    printAimRow(formatted("%d radios at once: the same command's time against one radio's", count), measured,
                formatted("one radio %.1f ms", one), mine / one, 1.15);
  }
  const double with = Median(tool[kRadios]), without = Median(noHistory);
  const double bareAll = Median(bare[kRadios]);
  printAimRow(formatted("%d radios at once less what only the tool keeps: the same command with --no-history, "
                        "against %d bare writers",
                        kRadios, kRadios),
              formatted("%.1f ms (%d runs)", without, runs), formatted("%d bare writers %.1f ms", kRadios, bareAll),
              without / bareAll, 1.10);
  printPlainRow(formatted("%d radios at once: the history's share, the default write against --no-history", kRadios),
                formatted("%.1f ms (%d runs)", with, runs), formatted("--no-history %.1f ms", without),
                formatted("%.2f", with / without), "none: explains the rows above");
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
  return pemaro::bench::Run(QString::fromLocal8Bit(argv[1]), runs);
}
