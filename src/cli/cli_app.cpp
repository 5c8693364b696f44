#include "cli_app.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "band_codec.h"
#include "history.h"
#include "port_naming.h"
#include "port_prober.h"
#include "settings.h"
#include "transfer_job.h"
#include "transfer_runner.h"
#include "user_texts.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pemaro::cli {

namespace {

constexpr char kProgram[] = "pemarosetband-cli";
// What `history` lists without --all.
constexpr int kNewestListed = 50;

void Err(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stderr, "%s\n", bytes.constData());
}

void Out(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fprintf(stdout, "%s\n", bytes.constData());
  std::fflush(stdout);
}

QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Hex(std::span<const std::uint8_t> bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

bool StderrIsTerminal() {
#if defined(Q_OS_UNIX)
  return ::isatty(STDERR_FILENO) == 1;
#else
  return false;
#endif
}

// ---- The command line.

const QString kCommandsHelp = QStringLiteral(
    "Commands:\n"
    "  ports                         list the serial ports and whether each opens now\n"
    "  read  --port COM<n> ...       read the band limits of each radio\n"
    "  write --edition KA|KB|KC --port COM<n> ...\n"
    "                                write an edition's band limits and mark into each radio\n"
    "  history [--port COM<n>] [--all]\n"
    "                                list the newest 50 reads and writes kept, newest first\n"
    "                                (--all: every one)\n"
    "  restore ID --port COM<n>      write back the block of entry ID (a read's, or a write's before)\n"
    "\n"
    "Every successful read and every write is kept in $XDG_STATE_HOME/PemaroSetBand/history.jsonl;\n"
    "a write first reads each radio's block (--no-backup skips it) and reads it back afterwards\n"
    "(--no-verify skips that): success means the radio holds the block asked for. When the history\n"
    "cannot be kept, write and restore send nothing and exit 2 (--no-history writes without it).\n"
    "\n"
    "`%1 COMMAND --help` describes a command. Exit status: 0 success, 1 a transfer failed,\n"
    "2 usage or settings error, 3 a port could not be opened (nothing reached the radio),\n"
    "4 the limits were refused, 5 a write went out and was neither confirmed nor refused (the\n"
    "radio's block is unknown: read it), 130 interrupted; with several ports the largest of theirs.");

struct Target {
  QString port;  // "COM3"; empty for a device given by path
  int number = 0;
  QString device;
  QString Name() const { return port.isEmpty() ? device : port; }
};

struct Options {
  QString command;
  bool json = false;
  int retries = 0;
  bool verify = false;
  bool backup = true;
  bool keepHistory = true;
  std::optional<Edition> edition;
  qint64 entryId = 0;      // restore
  bool otherPort = false;  // restore onto another port than the entry's
  bool all = false;        // history: every entry, not only the newest
  std::vector<Target> targets;
};

bool Writes(const Options& options) {
  return options.command == QLatin1String("write") || options.command == QLatin1String("restore");
}

// Parses the options of one command; prints help or the error itself. Returns the exit status
// to end with, or nothing to go on.
std::optional<int> ParseCommand(const QString& command, const QStringList& arguments, const ToolSettings* settings,
                                Options& options) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per line."));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("A port, COM1 to COM99 (repeatable)."),
                                QStringLiteral("COM<n>"));
  const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("A serial device by path (repeatable)."),
                                  QStringLiteral("PATH"));
  const QCommandLineOption retries(
      QStringLiteral("retries"),
      QStringLiteral("Answer Retry this many times when a radio does not answer (default 0)."), QStringLiteral("N"));
  const QCommandLineOption edition(QStringLiteral("edition"), QStringLiteral("The edition to write: KA, KB or KC."),
                                   QStringLiteral("EDITION"));
  const QCommandLineOption verify(
      QStringLiteral("verify"), QStringLiteral("Read the block back after the write (the default; kept for scripts)."));
  const QCommandLineOption noVerify(
      QStringLiteral("no-verify"),
      QStringLiteral("Skip the read-back: success then means only that the radio acknowledged the write and nothing "
                     "else came on the line; a stray byte where a slow radio's answer belongs can still mislead it."));
  const QCommandLineOption otherPort(
      QStringLiteral("other-port"),
      QStringLiteral("Restore onto another port than the one the entry was read on (another radio, perhaps)."));
  const QCommandLineOption noBackup(
      QStringLiteral("no-backup"),
      QStringLiteral("Skip the read that keeps each radio's block in the history before the write."));
  const QCommandLineOption all(QStringLiteral("all"),
                               QStringLiteral("List every entry, not only the newest %1.").arg(kNewestListed));
  const QCommandLineOption noHistory(
      QStringLiteral("no-history"),
      QStringLiteral("Keep nothing in the history. Without it, a write or restore that cannot keep the history sends "
                     "nothing."));
  parser.addOption(help);
  parser.addOption(json);
  QString synopsis;
  if (command == QLatin1String("ports")) {
    synopsis = QStringLiteral(
        "Lists every port number that names a device here (or in the settings): its device, the adapter, and whether "
        "it opens now or why not.");
  } else if (command == QLatin1String("history")) {
    parser.addOption(port);
    parser.addOption(all);
    synopsis = QStringLiteral(
                   "Lists the newest %1 reads and writes kept in the history, newest first (every one with --all; only "
                   "those of one port with --port).")
                   .arg(kNewestListed);
  } else {
    parser.addOption(port);
    parser.addOption(device);
    parser.addOption(retries);
    parser.addOption(noHistory);
    if (command == QLatin1String("write") || command == QLatin1String("restore")) {
      if (command == QLatin1String("write")) parser.addOption(edition);
      parser.addOption(verify);
      parser.addOption(noVerify);
      parser.addOption(noBackup);
      if (command == QLatin1String("restore")) parser.addOption(otherPort);
      synopsis = command == QLatin1String("write") ? QStringLiteral(
                                                         "Writes the edition's band limits (and its mark, on radios "
                                                         "that take it) into each radio; the ports run at once.")
                                                   : QStringLiteral(
                                                         "Writes back exactly the band block entry ID of the history "
                                                         "holds (a read's block, or the block a write replaced), as "
                                                         "many bytes as the radio takes, mark byte included.");
      if (command == QLatin1String("restore"))
        parser.addPositionalArgument(QStringLiteral("ID"),
                                     QStringLiteral("A read entry, or a write entry whose before is known."));
    } else {
      synopsis = QStringLiteral("Reads the band limits of each radio; the ports run at once.");
    }
  }
  parser.setApplicationDescription(synopsis);

  if (!parser.parse(QStringList{QString::fromLatin1(kProgram) + QLatin1Char(' ') + command} + arguments)) {
    Err(QStringLiteral("%1 %2: %3 (see %1 %2 --help)").arg(QLatin1String(kProgram), command, parser.errorText()));
    return kUsage;
  }
  if (parser.isSet(help)) {
    // The parser names the program by its path; the first line is ours.
    QString text = parser.helpText();
    text = QStringLiteral("Usage: %1 %2 [options]").arg(QLatin1String(kProgram), command) +
           text.mid(text.indexOf(QLatin1Char('\n')));
    Out(text);
    return kOk;
  }
  const auto usage = [&](const QString& text) {
    Err(QStringLiteral("%1 %2: %3").arg(QLatin1String(kProgram), command, text));
    return kUsage;
  };
  QStringList positional = parser.positionalArguments();
  if (command == QLatin1String("restore")) {
    if (positional.isEmpty())
      return usage(QStringLiteral("name the read entry to restore (see %1 history)").arg(QLatin1String(kProgram)));
    bool ok = false;
    options.entryId = positional.takeFirst().toLongLong(&ok);
    if (!ok || options.entryId < 1) return usage(QStringLiteral("the entry is a number from the history"));
  }
  if (!positional.isEmpty()) {
    Err(QStringLiteral("%1 %2: unexpected argument \"%3\" (see %1 %2 --help)")
            .arg(QLatin1String(kProgram), command, positional.first()));
    return kUsage;
  }
  options.command = command;
  options.json = parser.isSet(json);
  options.all = command == QLatin1String("history") && parser.isSet(all);
  if (command == QLatin1String("ports")) return std::nullopt;
  if (Writes(options) && parser.isSet(verify) && parser.isSet(noVerify))
    return usage(QStringLiteral("--verify and --no-verify contradict each other"));
  // A script's success must mean the radio holds the block: the read-back is the default here.
  options.verify = Writes(options) && !parser.isSet(noVerify);
  options.otherPort = command == QLatin1String("restore") && parser.isSet(otherPort);
  options.backup = Writes(options) && !parser.isSet(noBackup);
  options.keepHistory = command == QLatin1String("history") || !parser.isSet(noHistory);
  if (command == QLatin1String("write")) {
    if (!parser.isSet(edition)) return usage(QStringLiteral("--edition KA, KB or KC is required"));
    // The parser keeps the last; a script that names two would get one it did not mean.
    if (parser.values(edition).size() > 1) return usage(QStringLiteral("give --edition once"));
    const QByteArray name = parser.value(edition).toLatin1();
    options.edition = EditionNamed(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    if (!options.edition)
      return usage(QStringLiteral("unknown edition \"%1\": use KA, KB or KC").arg(parser.value(edition)));
  }
  static const QRegularExpression portPattern(QStringLiteral("^COM([1-9][0-9]?)$"),
                                              QRegularExpression::CaseInsensitiveOption);
  for (const QString& value : parser.values(port)) {
    const QRegularExpressionMatch match = portPattern.match(value);
    if (!match.hasMatch()) return usage(QStringLiteral("--port takes COM1 to COM99, not \"%1\"").arg(value));
    const int number = match.captured(1).toInt();
    // A port with a wrong settings line gets no device, never its default one (RunTransfers stops it).
    options.targets.push_back(
        {QStringLiteral("COM%1").arg(number), number, QString::fromStdString(DeviceForPort(*settings, number).device)});
  }
  if (command == QLatin1String("history")) {
    if (options.targets.size() > 1) return usage(QStringLiteral("--port may be given once"));
    return std::nullopt;
  }
  if (parser.isSet(retries)) {
    bool ok = false;
    options.retries = parser.value(retries).toInt(&ok);
    if (!ok || options.retries < 0)
      return usage(QStringLiteral("--retries takes a whole number from 0 up, not \"%1\"").arg(parser.value(retries)));
  }
  for (const QString& value : parser.values(device)) {
    if (value.isEmpty()) return usage(QStringLiteral("--device takes a device path"));
    options.targets.push_back({{}, 0, value});
  }
  if (options.targets.empty()) return usage(QStringLiteral("name at least one --port COM<n> or --device PATH"));
  // Two transfers on one line garble each other: targets are told apart by the device they
  // resolve to (a link, or a port whose settings line names a --device given too).
  std::map<QString, const Target*> seen;
  for (const Target& target : options.targets) {
    QString key;
    if (target.device.isEmpty()) {
      key = QStringLiteral("port ") + target.port;  // stopped by its settings line; opens nothing
    } else {
      key = QFileInfo(target.device).canonicalFilePath();
      if (key.isEmpty()) key = target.device;  // missing: its transfer says so
    }
    const auto [other, added] = seen.emplace(key, &target);
    if (added) continue;
    if (other->second->Name() == target.Name()) return usage(QStringLiteral("%1 is named twice").arg(target.Name()));
    return usage(QStringLiteral("%1 and %2 name the same device (%3)").arg(other->second->Name(), target.Name(), key));
  }
  return std::nullopt;
}

// ---- Ctrl+C: the handler only writes a byte; the event loop does the rest.

int gInterruptPipe[2] = {-1, -1};

extern "C" void NoteInterrupt(int) {
#if defined(Q_OS_UNIX)
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gInterruptPipe[1], &byte, 1);
#endif
}

class InterruptWatch {
 public:
  InterruptWatch() {
#if defined(Q_OS_UNIX)
    if (gInterruptPipe[0] < 0 && ::pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(gInterruptPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char buffer[16];
      while (::read(gInterruptPipe[0], buffer, sizeof buffer) > 0) {
      }
      interrupted_ = true;
      if (onInterrupt_) onInterrupt_();
    });
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // A closed terminal or session (SIGHUP) and Ctrl+\ (SIGQUIT) too: every port is closed
    // and every entry kept, never a process gone mid-write. A signal ignored by whoever started
    // us (nohup, a shell's background job) stays ignored.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
    installed_ = true;
#endif
  }
  ~InterruptWatch() {
#if defined(Q_OS_UNIX)
    if (!installed_) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
#endif
  }
  void SetHandler(std::function<void()> f) { onInterrupt_ = std::move(f); }
  bool Interrupted() const { return interrupted_; }

 private:
#if defined(Q_OS_UNIX)
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous_[std::size(kSignals)]{};
  bool installed_ = false;
#endif
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onInterrupt_;
  bool interrupted_ = false;
};

// ---- Transfers, one runner (and thread) per port, all at once.

struct Job {
  Target target;
  QString settingsProblem;  // the settings make this port unusable: it does not start
  std::unique_ptr<TransferRunner> runner;
  std::unique_ptr<TransferJob> job;
  int retriesLeft = 0;
  QString progress;
  std::optional<JobResult> result;
};

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  void Show(const std::vector<std::unique_ptr<Job>>& jobs) {
    if (!enabled_) return;
    QStringList parts;
    for (const auto& job : jobs) {
      if (!job->result && job->job) parts << job->target.Name() + QLatin1Char(' ') + job->progress;
    }
    Clear();
    const QByteArray line = parts.join(QStringLiteral("  ")).toLocal8Bit();
    std::fprintf(stderr, "%s", line.constData());
    std::fflush(stderr);
    width_ = line.size();
  }
  void Clear() {
    if (!enabled_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    width_ = 0;
  }

 private:
  bool enabled_;
  qsizetype width_ = 0;
};

// Runs the request on every target at once; returns when all have finished, and whether the
// user interrupted.
bool RunAll(std::vector<std::unique_ptr<Job>>& jobs, const TransferRequest& request, const JobOptions& jobOptions,
            int retries, ServiceModeWord serviceModeWord, History* history) {
  QEventLoop loop;
  InterruptWatch interrupt;
  ProgressLine progress(StderrIsTerminal());
  KnownBlocks knownBlocks;  // only what this run itself read or wrote
  std::size_t pending = 0;
  for (auto& owned : jobs) {
    Job* job = owned.get();
    if (!job->settingsProblem.isEmpty()) continue;
    ++pending;
    job->retriesLeft = retries;
    job->progress = QStringLiteral("opening");
    job->runner = std::make_unique<TransferRunner>(serviceModeWord);
    const std::string device = job->target.device.toStdString();
    job->job = std::make_unique<TransferJob>(*job->runner, history, knownBlocks,
                                             JobTarget{{job->target.number, device}, job->target.Name()});
    QObject::connect(job->job.get(), &TransferJob::progressed, [&, job](double, const QString& label) {
      job->progress = label;
      progress.Show(jobs);
    });
    // Nobody is there to ask: Retry while retries are left, then Cancel.
    QObject::connect(job->job.get(), &TransferJob::questionAsked, [&, job](const QString& question) {
      const bool retry = job->retriesLeft > 0 && !interrupt.Interrupted();
      progress.Clear();
      Err(QStringLiteral("%1: %2 %3")
              .arg(job->target.Name(), question,
                   retry ? QStringLiteral("Retry (%1 left)").arg(job->retriesLeft - 1) : QStringLiteral("Cancel")));
      if (retry) --job->retriesLeft;
      job->job->answer(retry ? Answer::Retry : Answer::Cancel);
      progress.Show(jobs);
    });
    QObject::connect(job->job.get(), &TransferJob::finished, [&, job](const JobResult& result) {
      job->result = result;
      if (--pending == 0) loop.quit();
      progress.Show(jobs);
    });
    // Started at once: this port's wire goes on while the next port's thread is made.
    job->job->start(request, jobOptions);
  }
  interrupt.SetHandler([&] {
    for (auto& job : jobs) {
      if (!job->result && job->job) job->job->close();
    }
  });
  progress.Show(jobs);
  if (pending > 0) loop.exec();
  progress.Clear();
  return interrupt.Interrupted();
}

// 3 only when nothing reached the radio; 5 when a write went out and what the radio holds now is
// unknown; 1 when it is known not to hold the block (refused, or read back otherwise).
int StatusOf(const JobResult& result) {
  switch (result.outcome) {
    case Outcome::Ok: return kOk;
    case Outcome::Closed: return kInterrupted;
    case Outcome::Unverified: return result.differing.empty() ? kUnknown : kTransferFailed;
    case Outcome::PortFailure:
    case Outcome::Cancelled: break;
  }
  switch (result.writeFate) {
    case WriteFate::Unknown:
    case WriteFate::Acknowledged: return kUnknown;
    case WriteFate::Refused: return kTransferFailed;
    case WriteFate::NotSent: break;
  }
  return result.outcome == Outcome::PortFailure ? kPortFailed : kTransferFailed;
}

QString FailureText(const JobResult& result) {
  if (result.backupNotKept)
    return result.historyProblem + QStringLiteral("; the block before the write is not kept, so nothing was written");
  const QString during = result.duringRead ? QStringLiteral("reading the radio: ") : QString();
  if (result.outcome == Outcome::Cancelled || result.outcome == Outcome::PortFailure) {
    const QString why =
        result.outcome == Outcome::PortFailure ? PortFailureDetail(result.transfer) + QStringLiteral("; ") : QString();
    if (result.writeFate == WriteFate::Refused) return why + QStringLiteral("the radio refused the write");
    if (result.writeFate == WriteFate::Unknown) {
      return why + QStringLiteral(
                       "the write went out and was neither confirmed nor refused: what the radio holds "
                       "now is unknown; read it");
    }
  }
  switch (result.outcome) {
    case Outcome::PortFailure:
      return during + ReselectPortText() + QLatin1Char(' ') + PortFailureDetail(result.transfer);
    case Outcome::Cancelled:
      return during +
             QStringLiteral("the radio did not answer as expected; check the connection and that the radio is on");
    case Outcome::Closed: return QStringLiteral("interrupted before the transfer ended");
    case Outcome::Unverified: return UnverifiedMessage(result.differing);
    case Outcome::Ok: break;
  }
  return {};
}

QJsonValue PortJson(const Target& target) { return target.port.isEmpty() ? QJsonValue() : QJsonValue(target.port); }

QJsonObject LimitsJson(const BandLimits& limits) {
  return QJsonObject{{QStringLiteral("low"), limits.low}, {QStringLiteral("high"), limits.high}};
}

QString LimitsText(const BandLimits& limits) { return QStringLiteral("%1-%2 MHz").arg(limits.low).arg(limits.high); }

// The edition the block is, byte for byte; "none" for limits of its own.
QString EditionName(const BandBlock& block) {
  const QString name = ExactEditionName(block);
  return name.isEmpty() ? QStringLiteral("none") : name;
}
QJsonValue EditionJson(const BandBlock& block) {
  const QString name = ExactEditionName(block);
  return name.isEmpty() ? QJsonValue() : QJsonValue(name);
}

// Reports each port's result in the order given and returns the largest status.
int Report(const Options& options, const TransferRequest& request, const std::vector<std::unique_ptr<Job>>& jobs) {
  int status = kOk;
  QString historyProblem;
  for (const auto& job : jobs) {
    if (!job->settingsProblem.isEmpty()) {
      Err(job->settingsProblem);
      status = std::max(status, static_cast<int>(kUsage));
      if (options.json) {
        Out(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("port"), PortJson(job->target)},
                                                        {QStringLiteral("device"), job->target.device},
                                                        {QStringLiteral("ok"), false},
                                                        {QStringLiteral("error"), job->settingsProblem}})
                                  .toJson(QJsonDocument::Compact)));
      }
      continue;
    }
    const JobResult& result = *job->result;
    const TransferResult& transfer = result.transfer;
    const Target& target = job->target;
    const bool ok = result.outcome == Outcome::Ok;
    // A write held back for its record is a settings matter, not a radio's failure.
    status = std::max(status, result.backupNotKept ? static_cast<int>(kUsage) : StatusOf(result));
    if (!result.historyProblem.isEmpty() && !result.backupNotKept) historyProblem = result.historyProblem;
    if (!ok)
      Err(QStringLiteral("%1 (%2): %3")
              .arg(target.Name(), target.device.isEmpty() ? QStringLiteral("no device") : target.device,
                   FailureText(result)));

    QJsonObject json{{QStringLiteral("port"), PortJson(target)},
                     {QStringLiteral("device"), target.device},
                     {QStringLiteral("ok"), ok}};
    QString text = (target.port.isEmpty() ? QStringLiteral("-") : target.port) + QLatin1Char(' ') + target.device;
    if (!Writes(options)) {
      if (ok) {
        const BandView view = DecodeBands(transfer.block);
        const QString edition = EditionName(transfer.block);
        json.insert(QStringLiteral("edition"), EditionJson(transfer.block));
        json.insert(QStringLiteral("vhf"), LimitsJson(view.limits[0]));
        json.insert(QStringLiteral("uhf"), LimitsJson(view.limits[1]));
        json.insert(QStringLiteral("block"), Hex(transfer.block));
        text +=
            QStringLiteral(" %1 VHF %2 UHF %3").arg(edition, LimitsText(view.limits[0]), LimitsText(view.limits[1]));
      }
    } else {
      json.insert(QStringLiteral("edition"), EditionJson(request.block));
      json.insert(QStringLiteral("before"), result.before ? QJsonValue(Hex(*result.before)) : QJsonValue());
      json.insert(QStringLiteral("beforeSource"),
                  result.beforeSource.isEmpty() ? QJsonValue() : QJsonValue(result.beforeSource));
      if (result.beforeId > 0) json.insert(QStringLiteral("beforeId"), result.beforeId);
      if (!result.written.empty()) json.insert(QStringLiteral("sent"), Hex(result.written));
      if (ok) {
        const QString edition = ExactEditionName(request.block);
        text += QStringLiteral(" %1 written (%2 bytes: %3)%4")
                    .arg(edition.isEmpty() ? QStringLiteral("block") : edition)
                    .arg(result.written.size())
                    .arg(Hex(result.written), options.verify ? QStringLiteral(", verified") : QString());
      }
    }
    if (!ok) json.insert(QStringLiteral("error"), FailureText(result));
    if (options.json) {
      Out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    } else if (ok) {
      Out(text);
    }
  }
  // Said once: the transfers themselves went on without it.
  if (!historyProblem.isEmpty()) Err(QStringLiteral("warning: %1").arg(historyProblem));
  return status;
}

int RunTransfers(Options options, const ToolSettings& settings) {
  History history;
  TransferRequest request{Direction::Read};
  if (Writes(options)) {
    BandBlock block{};
    WritePreparation preparation;
    if (options.command == QLatin1String("restore")) {
      QStringList warnings;
      const std::optional<HistoryEntry> entry = history.Find(options.entryId, warnings);
      for (const QString& warning : warnings) Err(QStringLiteral("warning: %1").arg(warning));
      const auto refuse = [&](const QString& why) {
        Err(QStringLiteral("%1 restore: %2").arg(QLatin1String(kProgram), why));
        return kUsage;
      };
      if (!entry) {
        return refuse(QStringLiteral("%1 is no entry of the history (see %2 history)")
                          .arg(options.entryId)
                          .arg(QLatin1String(kProgram)));
      }
      // A write is undone by putting back the block it replaced, when that is known.
      const std::optional<BandBlock> stored = entry->kind == QLatin1String("read") ? entry->block : entry->before;
      if (!stored) {
        return refuse(QStringLiteral("entry %1 is a write whose block before it is unknown: nothing to put back")
                          .arg(options.entryId));
      }
      // The block belongs to the radio on the entry's port: another port may be another radio.
      const QString from = entry->port.isEmpty() ? entry->device : entry->port;
      for (const Target& target : options.targets) {
        if (options.otherPort) break;
        if (target.Name() != from) {
          return refuse(QStringLiteral("entry %1 was kept on %2, and %3 is another port, perhaps another radio; "
                                       "add --other-port to restore it there")
                            .arg(options.entryId)
                            .arg(from, target.Name()));
        }
        // The same number may name another device now (the settings changed, the adapter moved).
        if (!entry->device.isEmpty() && target.device != entry->device) {
          return refuse(
              QStringLiteral("entry %1 was kept on %2 at %3, and %2 is %4 now, perhaps another radio; "
                             "add --other-port to restore it there")
                  .arg(options.entryId)
                  .arg(from, entry->device, target.device.isEmpty() ? QStringLiteral("no device") : target.device));
        }
      }
      block = *stored;
      preparation = PrepareRestore(block);
    } else {
      // What the window's Write sends after this edition was chosen.
      const auto& bytes = PresetOf(*options.edition).bytes;
      std::copy(bytes.begin(), bytes.end(), block.begin());
      preparation = PrepareWrite(block, *options.edition);
    }
    if (preparation.refusal) {
      Err(LimitCheckText(*preparation.refusal) + QStringLiteral("; nothing was written"));
      return kRefused;
    }
    request = preparation.request;
  }
  std::vector<std::unique_ptr<Job>> jobs;
  for (const Target& target : options.targets) {
    jobs.push_back(std::make_unique<Job>());
    jobs.back()->target = target;
    if (const auto problem = settings.portErrors.find(target.number); problem != settings.portErrors.end()) {
      jobs.back()->settingsProblem = problem->second;
    }
  }
  if (Writes(options) && options.keepHistory) {
    // A write whose record cannot be kept is not sent at all; a read changes nothing and goes on.
    if (const QString problem = history.CheckWritable(); !problem.isEmpty()) {
      Err(QStringLiteral("%1 %2: %3; nothing was sent (--no-history writes without keeping it)")
              .arg(QLatin1String(kProgram), options.command, problem));
      return kUsage;
    }
  }
  const JobOptions jobOptions{options.backup, options.verify, options.keepHistory};
  // Each entry is appended (and synced) as its stage ends, so a process killed later loses none.
  const bool interrupted = RunAll(jobs, request, jobOptions, options.retries, settings.serviceModeWord,
                                  options.keepHistory ? &history : nullptr);
  const int status = Report(options, request, jobs);
  return interrupted ? kInterrupted : status;
}

QString EntryText(const HistoryEntry& entry) {
  QString text = QStringLiteral("%1\t%2\t%3\t%4\t%5\t")
                     .arg(entry.id)
                     .arg(entry.time.toUTC().toString(Qt::ISODate), entry.kind,
                          entry.port.isEmpty() ? QStringLiteral("-") : entry.port, entry.device);
  if (entry.kind == QLatin1String("read")) {
    const BandView view = DecodeBands(*entry.block);
    return text + QStringLiteral("%1\tVHF %2 UHF %3")
                      .arg(EditionName(*entry.block), LimitsText(view.limits[0]), LimitsText(view.limits[1]));
  }
  return text +
         QStringLiteral("%1\tsent %2\t%3")
             .arg(entry.edition.isEmpty() ? QStringLiteral("none") : entry.edition, Hex(entry.sent), entry.result);
}

int ListHistory(const Options& options) {
  const QString port = options.targets.empty() ? QString() : options.targets.front().port;
  HistoryCursor cursor(HistoryPath(), port);
  // --all goes a page at a time, never holding the whole history; the lines go out in blocks.
  const std::size_t page = options.all ? 1000 : kNewestListed;
  bool more = false;
  do {
    const History::Page entries = cursor.Older(page);
    for (const QString& warning : entries.warnings) Err(QStringLiteral("warning: %1").arg(warning));
    QByteArray text;
    for (const HistoryEntry& entry : entries.entries) {
      text += (options.json ? EntryToJson(entry) : EntryText(entry).toUtf8()) + '\n';
    }
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    more = entries.more;
  } while (options.all && more);
  std::fflush(stdout);
  if (more) {
    Err(QStringLiteral("(the newest %1 are listed; %2 history --all lists every entry)")
            .arg(kNewestListed)
            .arg(QLatin1String(kProgram)));
  }
  return kOk;
}

int ListPorts(const Options& options, const ToolSettings& settings) {
  const PortNaming naming(settings.portDevices);
  SerialPortProber prober(naming, settings.portErrors);  // a port with a wrong line shows its error
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    if (naming.DeviceFor(n).empty() && !settings.portErrors.contains(n)) continue;
    const ProbeResult probe = prober.Probe(n);
    // Numbers whose default device does not exist are the normal case and not worth a line;
    // a number the settings name always is.
    if (!probe.present && !settings.portDevices.contains(n)) continue;
    QString usb;
    if (probe.vendorId && probe.productId) {
      usb = QStringLiteral("%1:%2")
                .arg(*probe.vendorId, 4, 16, QLatin1Char('0'))
                .arg(*probe.productId, 4, 16, QLatin1Char('0'));
    }
    const QString state = probe.opened ? QStringLiteral("opens") : FromStd(probe.reason);
    if (options.json) {
      QJsonObject json{{QStringLiteral("port"), QStringLiteral("COM%1").arg(n)},
                       {QStringLiteral("device"), FromStd(probe.device)},
                       {QStringLiteral("description"), FromStd(probe.description)},
                       {QStringLiteral("usb"), usb.isEmpty() ? QJsonValue() : QJsonValue(usb)},
                       {QStringLiteral("opens"), probe.opened}};
      if (!probe.opened) json.insert(QStringLiteral("reason"), state);
      Out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    } else {
      QString adapter = FromStd(probe.description);
      if (!usb.isEmpty())
        adapter +=
            (adapter.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(USB ") + usb + QLatin1Char(')');
      Out(QStringLiteral("COM%1\t%2\t%3\t%4")
              .arg(n)
              .arg(FromStd(probe.device), adapter.isEmpty() ? QStringLiteral("-") : adapter, state));
    }
  }
  return kOk;
}

}  // namespace

int Run(const QStringList& arguments) {
  const QString usageLine = QStringLiteral("Usage: %1 COMMAND [options]\n").arg(QLatin1String(kProgram));
  if (arguments.isEmpty()) {
    Err(usageLine + kCommandsHelp.arg(QLatin1String(kProgram)));
    return kUsage;
  }
  const QString& first = arguments.first();
  if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
    Out(QStringLiteral("%1 reads and writes the band limits of dual-band handheld radios.\n\n")
            .arg(QLatin1String(kProgram)) +
        usageLine + QLatin1Char('\n') + kCommandsHelp.arg(QLatin1String(kProgram)));
    return kOk;
  }
  if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
    Out(QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QCoreApplication::applicationVersion()));
    return kOk;
  }
  static const QStringList kCommands{QStringLiteral("ports"), QStringLiteral("read"), QStringLiteral("write"),
                                     QStringLiteral("history"), QStringLiteral("restore")};
  if (!kCommands.contains(first)) {
    Err(QStringLiteral("%1: unknown command \"%2\" (see %1 --help)").arg(QLatin1String(kProgram), first));
    return kUsage;
  }

  const ToolSettings settings = LoadToolSettings();
  Options options;
  if (const auto status = ParseCommand(first, arguments.mid(1), &settings, options)) return *status;
  for (const QString& warning : settings.warnings) Err(QStringLiteral("warning: %1").arg(warning));
  if (options.command == QLatin1String("ports") || options.command == QLatin1String("history")) {
    // No transfer: what stops transfers is only worth a warning here.
    if (!settings.error.isEmpty()) Err(QStringLiteral("warning: %1").arg(settings.error));
    return options.command == QLatin1String("ports") ? ListPorts(options, settings) : ListHistory(options);
  }
  if (!settings.error.isEmpty()) {
    Err(settings.error);
    return kUsage;
  }
  return RunTransfers(options, settings);
}

}  // namespace pemaro::cli
