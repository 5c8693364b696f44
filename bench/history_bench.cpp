// A history of years: 100,000 entries (16 MB) against a short one. The command line's listing,
// its JSON, a port's listing and a restore's lookup of an old entry, each timed from the start of
// the process to its exit; the window's History dialog, from its making until it is shown, and
// the process's peak memory with it open, in a process of its own. The two histories take turns
// and the first pair is dropped. Then histories of 1,000, 100,000 and 1,000,000 entries: a lookup
// by id at each size against the same at 1,000 (also right after an append of the program's own),
// and `history --all` against `jq -c .` (Debian's jq) with its peak memory.
//
//   pemaro-history-bench CLI [runs] [years|sizes]   prints the table rows: of the 100,000 entries,
//                                                   of the three sizes, or (by default) both
//   pemaro-history-bench --dialog HISTORY     opens the dialog once; prints "ms peak-kB"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

#include "aim_table.h"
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

// Runs `program arguments` under /usr/bin/time, its output thrown away; milliseconds and peak kB
// (the kernel's maximum resident set), or nothing on failure.
std::optional<std::pair<double, double>> TimeWithPeak(const QString& program, const QStringList& arguments,
                                                      const QProcessEnvironment& environment, const QString& peakFile) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardOutputFile(QProcess::nullDevice());
  const Clock::time_point start = Clock::now();
  process.start(
      QStringLiteral("/usr/bin/time"),
      QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile, program} + arguments);
  if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
    return std::nullopt;
  }
  const double ms = Millis(Clock::now() - start);
  QFile peak(peakFile);
  if (!peak.open(QIODevice::ReadOnly)) return std::nullopt;
  return std::pair{ms, peak.readAll().trimmed().toDouble()};
}

// Histories of 1,000, 100,000 and 1,000,000 entries in the file's own format: a lookup by id
// (`export ID -`, the newest, the middle and the oldest entry) against the same at 1,000, the
// lookup that makes the index beside the file, the lookup right after an append of the
// program's own, and `history --all` against `jq -c .` with its peak memory against the same at
// 1,000.
int Sizes(const QString& cli, int runs) {
  QTemporaryDir dir;
  const std::vector<qint64> sizes{1000, 100000, 1000000};
  std::vector<Home> homes;
  for (const qint64 size : sizes) {
    homes.push_back({dir.path() + QStringLiteral("/h%1").arg(size)});
    QDir().mkpath(homes.back().state + QStringLiteral("/PemaroSetBand"));
    if (!test_lines::AppendLines(homes.back().History(), 1, size)) return 1;
  }
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The first lookup in each history reads every line and makes the index; it is timed apart.
  std::vector<double> making;
  for (const Home& home : homes) {
    const double ms = TimeCli(cli, environment, home, {"export", "1", "-"}, 0);
    if (ms < 0) return 1;
    making.push_back(ms);
  }
  printPlainRow("History of 1,000,000 entries: the first lookup by id, which reads every line and makes the index",
                formatted("%.1f ms (1 run)", making.back()), formatted("1,000 entries %.1f ms", making.front()),
                formatted("%.2f", making.back() / making.front()), "none: once per change of the file");
  for (const auto& [what, fraction] : {std::pair{"newest", 1.0}, std::pair{"middle", 0.5}, std::pair{"oldest", 0.0}}) {
    std::vector<std::vector<double>> times(sizes.size());
    for (int run = 0; run <= runs; ++run) {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const qint64 id = std::max<qint64>(1, static_cast<qint64>(fraction * static_cast<double>(sizes[i])));
        const double ms = TimeCli(cli, environment, homes[i], {"export", QString::number(id), "-"}, 0);
        if (ms < 0) return 1;
        if (run > 0) times[i].push_back(ms);
      }
    }
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      const std::string figure =
          formatted("History of %s entries: lookup by id (`export ID -`) of the %s entry, process start to exit",
                    i == 1 ? "100,000" : "1,000,000", what);
      const std::string measured = formatted("%.1f ms (%d runs)", Median(times[i]), runs);
      const std::string reference = formatted("1,000 entries %.1f ms", Median(times[0]));
      const double ratio = Median(times[i]) / Median(times[0]);
      if (i + 1 == sizes.size())
        printAimRow(figure, measured, reference, ratio, 3.0);
      else
        printPlainRow(figure, measured, reference, formatted("%.2f", ratio), "none: the aim is at 1,000,000");
    }
  }
  // A write, then its undo: the program's own append just before the lookup, which carries the
  // index along so that the lookup need not read every line.
  {
    std::vector<double> small, large;
    for (int run = 0; run <= runs; ++run) {
      for (const std::size_t i : {std::size_t{0}, sizes.size() - 1}) {
        HistoryEntry entry;
        entry.kind = EntryKind::Read;
        entry.port = QStringLiteral("COM3");
        entry.device = QStringLiteral("/dev/ttyUSB0");
        entry.block = test_lines::BlockFor(run);
        if (const QString problem = History(homes[i].History()).append(entry); !problem.isEmpty()) {
          std::fprintf(stderr, "%s\n", qPrintable(problem));
          return 1;
        }
        const double ms = TimeCli(cli, environment, homes[i], {"export", QString::number(entry.id), "-"}, 0);
        if (ms < 0) return 1;
        if (run > 0) (i == 0 ? small : large).push_back(ms);
      }
    }
    printAimRow(
        "History of 1,000,000 entries: `export ID -` of the entry the program appended just before, process "
        "start to exit",
        formatted("%.1f ms (%d runs)", Median(large), runs), formatted("1,000 entries %.1f ms", Median(small)),
        Median(large) / Median(small), 3.0);
  }
  if (!QFile::exists(QStringLiteral("/usr/bin/time")) ||
      QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty()) {
    std::printf(
        "| History of 1,000,000 entries: `history --all` against `jq -c .` | not measured: /usr/bin/time or jq "
        "is missing | | | 0.50 or below | not measured |\n");
    return 0;
  }
  // A few runs: each takes seconds.
  const int longRuns = std::max(3, runs / 5);
  std::vector<double> tool, jq, peakLarge, peakSmall;
  const QString peakFile = dir.path() + QStringLiteral("/peak");
  for (int run = 0; run <= longRuns; ++run) {
    QProcessEnvironment large = environment, small = environment;
    large.insert(QStringLiteral("XDG_STATE_HOME"), homes.back().state);
    small.insert(QStringLiteral("XDG_STATE_HOME"), homes.front().state);
    const auto a = TimeWithPeak(cli, {"history", "--all"}, large, peakFile);
    const auto b = TimeWithPeak(QStandardPaths::findExecutable(QStringLiteral("jq")),
                                {"-c", ".", homes.back().History()}, environment, peakFile);
    const auto c = TimeWithPeak(cli, {"history", "--all"}, small, peakFile);
    if (!a || !b || !c) return 1;
    if (run == 0) continue;
    tool.push_back(a->first);
    jq.push_back(b->first);
    peakLarge.push_back(a->second);
    peakSmall.push_back(c->second);
  }
  printAimRow("History of 1,000,000 entries: `history --all`, process start to exit",
              formatted("%.1f ms (%d runs)", Median(tool), longRuns),
              formatted("`jq -c .` on the same file %.1f ms", Median(jq)), Median(tool) / Median(jq), 0.5);
  printAimRow("History of 1,000,000 entries: `history --all`, peak resident memory (flat)",
              formatted("%.1f MiB (%d runs)", Median(peakLarge) / 1024, longRuns),
              formatted("1,000 entries %.1f MiB", Median(peakSmall) / 1024), Median(peakLarge) / Median(peakSmall),
              1.1);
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
    std::fprintf(stderr, "usage: %s CLI [runs] [years|sizes]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const QByteArray part = argc > 3 ? QByteArray(argv[3]) : QByteArray();
  if (!part.isEmpty() && part != "years" && part != "sizes") {
    std::fprintf(stderr, "usage: %s CLI [runs] [years|sizes]\n", argv[0]);
    return 2;
  }
  if (part != "sizes") {
    if (const int failed =
            pemaro::bench::Run(QString::fromLocal8Bit(argv[1]), QCoreApplication::applicationFilePath(), runs))
      return failed;
  }
  if (part == "years") return 0;
  return pemaro::bench::Sizes(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(), runs);
}
