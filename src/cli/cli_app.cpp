#include "cli_app.h"

#include <QCoreApplication>

#include "commands.h"
#include "console.h"
#include "options.h"
#include "settings.h"
#include "user_folders.h"

namespace pemaro::cli {

namespace {

int runCommand(const QStringList& arguments);

}  // namespace

int run(const QStringList& arguments) {
  const int status = runCommand(arguments);
  const QString lost = outputLost();
  if (lost.isEmpty()) return status;
  // The transfers are done and kept in the history; only their report is lost. A script must not
  // take that for success, and a failure's own status says more than this one.
  err(QStringLiteral("%1: standard output could not be written (%2), so what it says is incomplete")
          .arg(QLatin1String(kProgram), lost));
  // Success becomes 6 here, while a 3 from a port that did not open stays 3.
  return status == kOk ? static_cast<int>(kOutputLost) : status;
}

namespace {

int runCommand(const QStringList& arguments) {
  if (arguments.isEmpty()) {
    err(programUsage());
    return kUsage;
  }
  const QString& first = arguments.first();
  if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
    out(programHelp());
    return kOk;
  }
  if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
    out(QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QCoreApplication::applicationVersion()));
    return kOk;
  }
  const CommandDescription* command = findCommand(first);
  if (!command) {
    QStringList names;
    for (const CommandDescription& known : allCommands()) names << QLatin1String(known.name);
    const std::optional<QString> meant = suggestion(first, names);
    const QString hint = meant ? QStringLiteral("; did you mean %1?").arg(*meant)
                         : first.startsWith(QLatin1Char('-'))
                             ? QStringLiteral("; the command comes first, then its options")
                             : QString();
    err(QStringLiteral("%1: unknown command \"%2\"%3 (see %1 --help)").arg(QLatin1String(kProgram), first, hint));
    return kUsage;
  }

  const ToolSettings settings = loadToolSettings();
  Options options;
  if (const auto status = parseCommand(*command, arguments.mid(1), settings, options)) return *status;
  // No command may read or keep anything in a folder other than the one named.
  if (const QString problem = userFoldersProblem(); !problem.isEmpty()) {
    err(QStringLiteral("%1: %2").arg(QLatin1String(kProgram), problem));
    return kUsage;
  }
  for (const QString& warning : settings.warnings) err(QStringLiteral("warning: %1").arg(warning));
  if (options.command == QLatin1String("export")) {
    if (!settings.error.isEmpty()) err(QStringLiteral("warning: %1").arg(settings.error));
    return runExportCommand(options);
  }
  // A find sends the handshake: a word that cannot be trusted stops it as it stops a transfer.
  if (options.command == QLatin1String("ports") && options.find && !settings.error.isEmpty()) {
    err(settings.error);
    return kUsage;
  }
  if (options.command == QLatin1String("ports") || options.command == QLatin1String("history")) {
    // No transfer: what stops transfers is only worth a warning here.
    if (!settings.error.isEmpty()) err(QStringLiteral("warning: %1").arg(settings.error));
    return options.command == QLatin1String("ports") ? runPortsCommand(options, settings) : runHistoryCommand(options);
  }
  if (!settings.error.isEmpty()) {
    err(settings.error);
    return kUsage;
  }
  if (options.command == QLatin1String("read")) return runReadCommand(options, settings);
  if (options.command == QLatin1String("write")) return runWriteCommand(options, settings);
  return runRestoreCommand(options, settings);
}

}  // namespace

}  // namespace pemaro::cli
