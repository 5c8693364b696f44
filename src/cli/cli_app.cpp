#include "cli_app.h"

#include <QCoreApplication>

#include "commands.h"
#include "console.h"
#include "options.h"
#include "settings.h"

namespace pemaro::cli {

namespace {

int RunCommand(const QStringList& arguments);

}  // namespace

int Run(const QStringList& arguments) {
  const int status = RunCommand(arguments);
  const QString lost = OutputLost();
  if (lost.isEmpty()) return status;
  // The transfers are done and kept in the history; only their report is lost. A script must not
  // take that for success, and a failure's own status says more than this one.
  Err(QStringLiteral("%1: standard output could not be written (%2), so what it says is incomplete")
          .arg(QLatin1String(kProgram), lost));
  return status == kOk ? static_cast<int>(kOutputLost) : status;
}

namespace {

int RunCommand(const QStringList& arguments) {
  if (arguments.isEmpty()) {
    Err(ProgramUsage());
    return kUsage;
  }
  const QString& first = arguments.first();
  if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
    Out(ProgramHelp());
    return kOk;
  }
  if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
    Out(QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QCoreApplication::applicationVersion()));
    return kOk;
  }
  const CommandDescription* command = FindCommand(first);
  if (!command) {
    QStringList names;
    for (const CommandDescription& known : AllCommands()) names << QLatin1String(known.name);
    const std::optional<QString> meant = Suggestion(first, names);
    const QString hint = meant ? QStringLiteral("; did you mean %1?").arg(*meant)
                         : first.startsWith(QLatin1Char('-'))
                             ? QStringLiteral("; the command comes first, then its options")
                             : QString();
    Err(QStringLiteral("%1: unknown command \"%2\"%3 (see %1 --help)").arg(QLatin1String(kProgram), first, hint));
    return kUsage;
  }

  const ToolSettings settings = LoadToolSettings();
  Options options;
  if (const auto status = ParseCommand(*command, arguments.mid(1), settings, options)) return *status;
  for (const QString& warning : settings.warnings) Err(QStringLiteral("warning: %1").arg(warning));
  if (options.command == QLatin1String("export")) {
    if (!settings.error.isEmpty()) Err(QStringLiteral("warning: %1").arg(settings.error));
    return RunExportCommand(options);
  }
  if (options.command == QLatin1String("ports") || options.command == QLatin1String("history")) {
    // No transfer: what stops transfers is only worth a warning here.
    if (!settings.error.isEmpty()) Err(QStringLiteral("warning: %1").arg(settings.error));
    return options.command == QLatin1String("ports") ? RunPortsCommand(options, settings) : RunHistoryCommand(options);
  }
  if (!settings.error.isEmpty()) {
    Err(settings.error);
    return kUsage;
  }
  if (options.command == QLatin1String("read")) return RunReadCommand(options, settings);
  if (options.command == QLatin1String("write")) return RunWriteCommand(options, settings);
  return RunRestoreCommand(options, settings);
}

}  // namespace

}  // namespace pemaro::cli
