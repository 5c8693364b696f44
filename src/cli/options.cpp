#include "options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <map>

#include "band_codec.h"
#include "cli_app.h"
#include "console.h"

namespace pemaro::cli {

namespace {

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

}  // namespace

QString ProgramUsage() {
  return QStringLiteral("Usage: %1 COMMAND [options]\n").arg(QLatin1String(kProgram)) +
         kCommandsHelp.arg(QLatin1String(kProgram));
}

QString ProgramHelp() {
  return QStringLiteral("%1 reads and writes the band limits of dual-band handheld radios.\n\n")
             .arg(QLatin1String(kProgram)) +
         QStringLiteral("Usage: %1 COMMAND [options]\n\n").arg(QLatin1String(kProgram)) +
         kCommandsHelp.arg(QLatin1String(kProgram));
}

bool Writes(const Options& options) {
  return options.command == QLatin1String("write") || options.command == QLatin1String("restore");
}

std::optional<int> ParseCommand(const QString& command, const QStringList& arguments, const ToolSettings& settings,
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
    options.edition = EditionIndexOf(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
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
        {QStringLiteral("COM%1").arg(number), number, QString::fromStdString(DeviceForPort(settings, number).device)});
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

}  // namespace pemaro::cli
