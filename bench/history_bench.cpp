// A history of years: 100,000 entries (16 MB) against a short one. The command line's listing,
// its JSON, a port's listing and a restore's lookup of an old entry, each timed from the start of
// the process to its exit; the window's History dialog, from its making until it is shown, and
// the process's peak memory with it open, in a process of its own. The two histories take turns
// and the first pair is dropped.
//
//   pemaro-history-bench CLI [runs]           prints the table rows
//   pemaro-history-bench --dialog HISTORY     opens the dialog once; prints "ms peak-kB"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_support.h"
#include "history.h"
#include "history_dialog.h"
#include "history_test_lines.h"

namespace pemaro::bench {
namespace {

constexpr qint64 kEntries = 100000;
constexpr qint64 kShort = 50;

struct Home {
  QString state;  // XDG_STATE_HOME
  QString History() const { return state + QStringLiteral("/PemaroSetBand/history.jsonl"); }
};

// Runs the CLI; the time it took, or a negative number when it did not end as `status`.
double TimeCli(const QString& cli, const QProcessEnvironment& base, const Home& home, const QStringList& arguments,
               int status) {
  QProcessEnvironment environment = base;
  environment.insert(QStringLiteral("XDG_STATE_HOME"), home.state);
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardOutputFile(QProcess::nullDevice());
  const Clock::time_point start = Clock::now();
  process.start(cli, arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != status) {
    std::fprintf(stderr, "%s %s ended with %d: %s\n", qPrintable(cli), qPrintable(arguments.join(' ')),
                 process.exitCode(), process.readAllStandardError().constData());
    return -1;
  }
  return Millis(Clock::now() - start);
}

// The dialog in a process of its own: milliseconds to open and peak kB, or nothing on failure.
std::optional<std::pair<double, double>> TimeDialog(const QString& self, const Home& home) {
  QProcess process;
  process.start(self, {QStringLiteral("--dialog"), home.History()});
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "the dialog run failed: %s\n", process.readAllStandardError().constData());
    return std::nullopt;
  }
  const QStringList fields = QString::fromLatin1(process.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
  if (fields.size() != 2) return std::nullopt;
  return std::pair{fields[0].toDouble(), fields[1].toDouble()};
}

struct Pair {
  std::vector<double> large, small;
};

void Row(const char* what, const Pair& pair, int runs, const char* reference, const char* aim) {
  const double a = Median(pair.large), b = Median(pair.small);
  std::printf("| %s | %.1f ms (%d runs) | %s %.1f ms | %.2f | %s |\n", what, a, runs, reference, b, a / b, aim);
}

int Run(const QString& cli, const QString& self, int runs) {
  QTemporaryDir dir;
  const Home large{dir.path() + QStringLiteral("/large")}, small{dir.path() + QStringLiteral("/small")},
      none{dir.path() + QStringLiteral("/none")};
  for (const auto& [home, entries] : {std::pair{large, kEntries}, std::pair{small, kShort}}) {
    QDir().mkpath(home.state + QStringLiteral("/PemaroSetBand"));
    if (!test_lines::AppendLines(home.History(), 1, entries)) return 1;
  }
  // COM1 names no device: a restore looks its entry up, then cannot open the port and sends nothing.
  QDir().mkpath(dir.path() + QStringLiteral("/config/PemaroSetBand"));
  QFile settings(dir.path() + QStringLiteral("/config/PemaroSetBand/PemaroSetBand.conf"));
  if (!settings.open(QIODevice::WriteOnly) || settings.write("[Ports]\nCOM1=/dev/pemaro-bench-no-device\n") < 0)
    return 1;
  settings.close();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));

  struct Command {
    const char* what;
    QStringList arguments;
    int status;
    const char* aim;
  };
  const std::vector<Command> commands{
      {"History of 100,000 entries: `history` (the newest 50), process start to exit",
       {"history"},
       0,
       "300 ms or below"},
      {"History of 100,000 entries: `history --json`", {"history", "--json"}, 0, "300 ms or below"},
      {"History of 100,000 entries: `history --port COM3` (its newest 50)",
       {"history", "--port", "COM3"},
       0,
       "300 ms or below"},
      {"History of 100,000 entries: `history --port COM42` (no entry: the whole file looked through)",
       {"history", "--port", "COM42"},
       0,
       ""},
      {"History of 100,000 entries: `restore 7 --port COM1 --other-port` (the lookup; the port has no device, "
       "nothing is sent)",
       {"restore", "7", "--port", "COM1", "--no-backup", "--other-port"},
       3,
       "300 ms or below"},
      {"History of 100,000 entries: `history --all`", {"history", "--all"}, 0, ""},
  };
  for (const Command& command : commands) {
    Pair pair;
    for (int run = 0; run <= runs; ++run) {
      const double a = TimeCli(cli, environment, large, command.arguments, command.status);
      const double b = TimeCli(cli, environment, small, command.arguments, command.status);
      if (a < 0 || b < 0) return 1;
      if (run == 0) continue;  // the first pair warms the caches
      pair.large.push_back(a);
      pair.small.push_back(b);
    }
    Row(command.what, pair, runs, "50 entries", command.aim);
  }

  Pair time, memory;
  for (int run = 0; run <= runs; ++run) {
    const auto a = TimeDialog(self, large);
    const auto b = TimeDialog(self, none);
    if (!a || !b) return 1;
    if (run == 0) continue;
    time.large.push_back(a->first);
    time.small.push_back(b->first);
    memory.large.push_back(a->second);
    memory.small.push_back(b->second);
  }
  Row("History of 100,000 entries: the window's History dialog, made until shown", time, runs, "no history",
      "300 ms or below");
  const double a = Median(memory.large) / 1024, b = Median(memory.small) / 1024;
  std::printf(
      "| History of 100,000 entries: peak memory (VmHWM) with the History dialog open | %.1f MiB (%d runs) | no "
      "history %.1f MiB | +%.1f MiB | 50 MiB more or less |\n",
      a, runs, b, a - b);
  return 0;
}

// One dialog, as the window's History opens it.
int Dialog(int argc, char* argv[], const QString& history) {
  QApplication app(argc, argv);
  const Clock::time_point start = Clock::now();
  HistoryDialog dialog{History(history)};
  dialog.show();
  QApplication::processEvents();
  const double ms = Millis(Clock::now() - start);
  std::printf("%.3f %ld\n", ms, StatusKb("VmHWM"));
  return 0;
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  if (argc == 3 && QByteArray(argv[1]) == "--dialog")
    return pemaro::bench::Dialog(argc, argv, QString::fromLocal8Bit(argv[2]));
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLI [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  return pemaro::bench::Run(QString::fromLocal8Bit(argv[1]), QCoreApplication::applicationFilePath(), runs);
}
