// Several radios at once from the command line: `pemarosetband-cli write --edition KB` on eight
// simulated radios in one command against the same on one, each on its own paced pseudo-terminal
// line, timed from the start of the process to its exit. The two take turns; the first pair is
// dropped.
//
//   pemaro-cli-parallel-bench CLI [runs]   prints one table row
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "pty_radio.h"
#include "wire_trace.h"

namespace pemaro::bench {
namespace {

constexpr int kRadios = 8;

// Runs the CLI on the first `count` ports; the time it took, or a negative number on failure.
double TimeWrite(const QString& cli, const QProcessEnvironment& environment, int count) {
  QStringList arguments{QStringLiteral("write"), QStringLiteral("--edition"), QStringLiteral("KB"),
                        QStringLiteral("--no-backup")};
  for (int port = 1; port <= count; ++port) arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(port);
  QProcess process;
  process.setProcessEnvironment(environment);
  const Clock::time_point start = Clock::now();
  process.start(cli, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "the write on %d radios failed: %s\n", count, process.readAllStandardError().constData());
    return -1;
  }
  return Millis(Clock::now() - start);
}

int Run(const QString& cli, int runs) {
  QTemporaryDir dir;
  std::vector<std::unique_ptr<sim::PtyRadio>> radios;
  std::vector<std::unique_ptr<LineHolder>> cables;  // plugged in throughout, as on a bench
  QByteArray settings = "[Ports]\n";
  for (int port = 1; port <= kRadios; ++port) {
    radios.push_back(std::make_unique<sim::PtyRadio>());
    cables.push_back(std::make_unique<LineHolder>(radios.back()->DevicePath()));
    settings += "COM" + QByteArray::number(port) + "=" + QByteArray::fromStdString(radios.back()->DevicePath()) + "\n";
  }
  QDir().mkpath(dir.path() + QStringLiteral("/config/PemaroSetBand"));
  QFile file(dir.path() + QStringLiteral("/config/PemaroSetBand/PemaroSetBand.conf"));
  if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) return 1;
  file.close();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));

  std::vector<double> one, eight;
  for (int run = 0; run <= runs; ++run) {
    const double single = TimeWrite(cli, environment, 1);
    const double all = TimeWrite(cli, environment, kRadios);
    if (single < 0 || all < 0) return 1;
    if (run == 0) continue;  // the first pair warms the caches
    one.push_back(single);
    eight.push_back(all);
  }
  const double a = Median(eight), b = Median(one);
  std::printf(
      "| Write KB to %d radios at once (pemarosetband-cli, process start to exit) | %.1f ms (%d runs) | one radio %.1f "
      "ms | %.2f | 1.15 or below |\n",
      kRadios, a, runs, b, a / b);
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
