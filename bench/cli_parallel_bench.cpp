// Many radios at once from the command line: the default `pemarosetband-cli write --edition KB`
// (backup, write, read-back) on N = 1, 8, 32 and 99 simulated radios in one command, each on its
// own pseudo-terminal line, timed from the start of the process to its exit; against N bare
// writers doing the same three exchanges at once (pemaro-bare-writers, beside this program), and
// against the tool on one radio; at 99 radios also against the same command with --no-history,
// which leaves the history's own cost. Every radio is set back to edition KA before each run and must
// hold KB after it. The runs take turns; the first round is dropped.
//
//   pemaro-cli-parallel-bench CLI [runs]   prints one table row per N
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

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
  std::vector<std::unique_ptr<sim::PtyRadio>> radios;

  // Runs `program` to its exit; its time, or a negative number when it failed or a radio was left
  // without edition KB's block.
  double time(const QString& program, const QStringList& arguments, int count) {
    for (int i = 0; i < count; ++i) radios[static_cast<std::size_t>(i)]->SetBandBlock(sim::BandBlockFor(kEditions[0]));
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
    bench.radios.push_back(std::make_unique<sim::PtyRadio>());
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
      const double yardstick = bench.bareWriters(count);
      if (mine < 0 || yardstick < 0) return 1;
      if (run == 0) continue;  // the first round warms the caches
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
    std::printf(
        "| Default write KB (backup, write, read-back) to %d radio%s at once (pemarosetband-cli, process start to "
        "exit) | %.1f ms (%d runs) | %d bare writer%s %.1f ms; one radio %.1f ms | %.2f; %.2f × one radio | 1.10 or "
        "below; %s |\n",
        count, count == 1 ? "" : "s", mine, runs, count, count == 1 ? "" : "s", yardstick, one, mine / yardstick,
        mine / one, count == 1 ? "1.00" : "1.15 or below");
  }
  const double with = Median(tool[kRadios]), without = Median(noHistory);
  std::printf(
      "| The history's share at %d radios: the default write against the same with --no-history | %.1f ms (%d runs) | "
      "--no-history %.1f ms | %.2f | 1.10 or below |\n",
      kRadios, with, runs, without, with / without);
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
