/*
 * Turns the words after a command's name into an Options, or into one refusal and a usage exit
 * status, and builds the help texts from the same two tables that parsing uses. parseCommand first
 * looks for a request for help, then hands the line to take, which runs collect, refuseRepeats,
 * takeArguments, takeValues and refuseSharedDevices; the first Refusal ends the walk and
 * parseCommand prints it. Each step relies on the ones before it: collect lets through names from
 * the option table alone, so later steps look them up without a null check. Given holds the raw
 * words between the steps, and Options is filled as they pass, so after a refusal it may be half
 * filled.
 */
#include "options.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "cli_app.h"
#include "com_port_names.h"
#include "console.h"
#include "history.h"
#include "port_devices.h"
#include "printable_text.h"
#include "radio_image.h"
#include "user_folders.h"

namespace pemaro::cli {

namespace {

// A null second field makes the option a switch: collect refuses a value for it and withValue
// prints the name alone. Every name a command lists below, and "port", "device" and "help", which
// optionNamesOf adds by itself, needs a row here, because callers dereference findOption's result
// unchecked. The order of the rows does not show in the help, which follows optionNamesOf.
const OptionDescription kOptions[] = {
    {"edition", "EDITION", "The edition to write: KA, KB or KC (in any case)."},
    {"port", "COM<n>", "A port, COM1 to COM99."},
    {"device", "PATH", "A serial device by path, such as /dev/ttyUSB0."},
    {"json", nullptr, "One JSON object per line."},
    {"retries", "N", "Answer Retry this many times when a radio does not answer (default 0)."},
    {"verify", nullptr, "Read the block back after the write (the default; kept for scripts)."},
    {"no-verify", nullptr,
     "Skip the read-back: success then means only that the radio acknowledged the write and nothing else came on "
     "the line; a stray byte where a slow radio's answer belongs can still mislead it."},
    {"no-backup", nullptr, "Skip the read that keeps each radio's block in the history before the write."},
    {"other-port", nullptr, "Restore onto another port than the one the entry was read on (another radio, perhaps)."},
    {"no-history", nullptr,
     "Keep nothing in the history. Without it, a write or restore that cannot keep the history sends nothing."},
    {"each", nullptr,
     "Radio after radio, until interrupted (Ctrl+C): each port waits for a radio to answer, writes it (backup, "
     "write, read-back), prints a numbered line for it, then waits until that radio stops answering before it "
     "waits for the next; a radio left on the cable is not written again. Ends with a summary per port."},
    {"all", nullptr, "List every entry, not only the newest 50."},
    {"watch", nullptr,
     "Go on after the list: a line as each port appears or vanishes, with its device and adapter, until "
     "interrupted (Ctrl+C). Those lines open no port; they only look whether the device is there."},
    {"find", nullptr,
     "Send the handshake to each port, one at a time, and say what answers: a radio (and whether it takes both "
     "bands), a cable with no radio, no cable, a garbled echo. Only ports behind a USB-serial adapter, or named with "
     "--port or in [Ports], are asked; with --port, only those. Nothing is written to any radio, and each radio that "
     "answers gets the end packet, so it leaves the service mode."},
    {"file", "FILE", "Write back the block a block file holds (see export), in place of a history entry."},
    {"trace", nullptr,
     "Print every byte sent and received on standard error, with the time in milliseconds, the port and the "
     "phase (the service-mode word masked); in place of the status lines."},
    {"help", nullptr, "Show this help."},
};

// The three fields after the name are the required argument, the option that may stand in its
// place and an argument that may follow: restore has ID with "file" instead, export has ID and
// then FILE. The last two lists are the required and the optional options. Synopsis, help and
// accepted options all follow from a row here, but writes() goes by the command's name and would
// need a new writing command added.
const std::vector<CommandDescription>& commands() {
  // Built on the first call and never changed afterwards, so the pointers findCommand returns and
  // the span of allCommands stay valid for the rest of the run.
  static const std::vector<CommandDescription> commands{
      {"ports",
       nullptr,
       nullptr,
       nullptr,
       "list the serial ports and whether each opens now; with --watch, follow them as they come and go; with "
       "--find, ask them for a radio",
       "Lists every port number that names a device here (or in the settings): its device, the adapter, and "
       "whether it opens now or why not. With --watch it then follows the ports as adapters are plugged in and "
       "pulled out. With --find it sends the handshake to each USB-serial adapter and each port named, and says "
       "which has a radio on it; exit status 7 when none has.",
       Targets::PortsToAsk,
       {},
       {"json", "watch", "find"}},
      {"read",
       nullptr,
       nullptr,
       nullptr,
       "read the band limits of each radio",
       "Reads the band limits of each radio; the ports run at once, and each port's result is printed as it ends.",
       Targets::OneOrMore,
       {},
       {"json", "retries", "no-history", "trace"}},
      {"write",
       nullptr,
       nullptr,
       nullptr,
       "write an edition's band limits and mark into each radio",
       "Writes the edition's band limits (and its mark, on radios that take it) into each radio; the ports run at "
       "once, and each port's result is printed as it ends.",
       Targets::OneOrMore,
       {"edition"},
       {"json", "retries", "verify", "no-verify", "no-backup", "no-history", "each", "trace"}},
      {"history",
       nullptr,
       nullptr,
       nullptr,
       "list the newest 50 reads and writes kept, newest first",
       "Lists the newest 50 reads and writes kept in the history, newest first (every one with --all; only those "
       "of one port with --port).",
       Targets::OnePortAtMost,
       {},
       {"all", "json"}},
      {"restore",
       "ID",
       "file",
       nullptr,
       "write back the block of history entry ID",
       "Writes back exactly the band block entry ID of the history holds (a read's block, or the block a write "
       "replaced), or the block a block file holds (--file), as many bytes as the radio takes, mark byte included.",
       Targets::OneOrMore,
       {},
       {"other-port", "json", "retries", "verify", "no-verify", "no-backup", "no-history", "each", "trace"}},
      {"export",
       "ID",
       nullptr,
       "FILE",
       "write the block of history entry ID to a block file",
       "Writes the block entry ID of the history holds (the block restore ID would write) to a block file: a small "
       "JSON file with the block, its edition, its limits and where and when it was read, for restore --file on "
       "this machine or another. Without FILE, or with FILE -, to standard output. An existing file is never "
       "replaced.",
       Targets::None,
       {},
       {}},
  };
  return commands;
}

// The name comes without dashes and must match in case. Null means that no command knows the
// option.
const OptionDescription* findOption(const QString& name) {
  for (const OptionDescription& option : kOptions) {
    if (name == QLatin1String(option.name)) return &option;
  }
  return nullptr;
}

QString dashed(const char* name) { return QStringLiteral("--") + QLatin1String(name); }

// Gives "--retries N" for an option with a value and "--json" for a switch. The result goes to
// wrapped as one unit, so a line never breaks between an option and its value.
QString withValue(const OptionDescription& option) {
  return option.value ? dashed(option.name) + QLatin1Char(' ') + QLatin1String(option.value) : dashed(option.name);
}

// Letters to change, add, drop or swap to turn one word into the other.
int editDistance(const QString& a, const QString& b) {
  const qsizetype n = a.size(), m = b.size();
  // Cell (i, j) holds the cost of turning the first i letters of a into the first j letters of b,
  // hence one row and one column more than there are letters.
  std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1), std::vector<int>(static_cast<std::size_t>(m + 1)));
  const auto at = [&](qsizetype i, qsizetype j) -> int& {
    return d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  };
  // Against an empty word, each letter is one to drop (the first column) or one to add (the first
  // row).
  for (qsizetype i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
  for (qsizetype j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of dropping a letter of a, adding one of b, or changing one into the other,
      // which costs nothing where the two are equal.
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // Two neighbours swapped count as one slip, not two changes: "raed" is 1 away from "read",
      // since at i = j = 3 the crossed letters match and the cost is that of the first letters, 0,
      // plus 1. The bounds on i and j keep the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(n, m);
}

// %1 is the program's name and %2 the path of the history; programHelp fills both in. The exit
// statuses told here must be kept in step with the codes the commands return.
const QString kAfterCommands = QStringLiteral(
    "Every successful read and every write is kept in %2;\n"
    "a write first reads each radio's block (--no-backup skips it) and reads it back afterwards\n"
    "(--no-verify skips that): success means the radio holds the block asked for. When the history\n"
    "cannot be kept, write and restore send nothing and exit 2 (--no-history writes without it).\n"
    "\n"
    "`%1 COMMAND --help` describes a command. Exit status: 0 success, 1 a transfer failed,\n"
    "2 usage or settings error, 3 a port could not be opened (nothing reached the radio),\n"
    "4 the limits were refused, 5 a write went out and was neither confirmed nor refused (the\n"
    "radio's block is unknown: read it), 6 all went well but standard output could not be written,\n"
    "7 no radio answered (ports --find, or a --each loop ended before any), 130 interrupted; with\n"
    "several ports the largest of theirs.");

// Help lines of at most 100 columns, continuation lines indented by `indent`; the first line
// goes on from `firstColumn`. A line breaks only between the units given: a synopsis keeps
// "[--retries N]" on one line.
QString wrapped(const QStringList& units, qsizetype indent, qsizetype firstColumn = 0) {
  constexpr qsizetype kWidth = 100;
  QString out;
  // Counts what already stands on the line, including text the caller prints before this result; a
  // wrong firstColumn would make the first line too long or too short and leave the others right.
  qsizetype column = firstColumn;
  bool lineHasUnits = false;
  for (const QString& unit : units) {
    // The 1 is the space before the unit: at column 95 a unit of 4 letters ends at 100 and stays,
    // one of 5 goes to the next line. A unit wider than the room left after the indent is still
    // put on a line of its own, since a line without units is never broken.
    if (lineHasUnits && column + 1 + unit.size() > kWidth) {
      out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
      column = indent;
      lineHasUnits = false;
    }
    if (lineHasUnits) {
      out += QLatin1Char(' ');
      ++column;
    }
    out += unit;
    column += unit.size();
    lineHasUnits = true;
  }
  return out;
}

// For running text: each word is a unit, and several spaces in a row come out as one.
QString wrapped(const QString& text, qsizetype indent, qsizetype firstColumn = 0) {
  return wrapped(text.split(QLatin1Char(' '), Qt::SkipEmptyParts), indent, firstColumn);
}

// The synopsis of a command, a unit for each thing it takes: "read", "(--port COM<n> | --device
// PATH)...", "[--json]".
QStringList synopsisUnits(const CommandDescription& command) {
  QStringList parts{QLatin1String(command.name)};
  // An argument that an option can replace is shown as a choice, "(ID | --file FILE)" for restore;
  // takeArguments holds the user to exactly one of the two.
  if (command.argument && command.instead) {
    parts << QStringLiteral("(%1 | %2)")
                 .arg(QLatin1String(command.argument), withValue(*findOption(QLatin1String(command.instead))));
  } else if (command.argument) {
    parts << QLatin1String(command.argument);
  }
  if (command.optionalArgument) parts << QStringLiteral("[%1]").arg(QLatin1String(command.optionalArgument));
  for (const char* name : command.required) parts << withValue(*findOption(QLatin1String(name)));
  // The dots say that the option may be repeated and must agree with refuseRepeats: OneOrMore and
  // PortsToAsk have them, OnePortAtMost has not.
  if (command.targets == Targets::OneOrMore) {
    parts << QStringLiteral("(%1 | %2)...")
                 .arg(withValue(*findOption(QStringLiteral("port"))), withValue(*findOption(QStringLiteral("device"))));
  } else if (command.targets == Targets::OnePortAtMost) {
    parts << QStringLiteral("[%1]").arg(withValue(*findOption(QStringLiteral("port"))));
  } else if (command.targets == Targets::PortsToAsk) {
    parts << QStringLiteral("[%1]...").arg(withValue(*findOption(QStringLiteral("port"))));
  }
  // Each option becomes a unit with its brackets, so a long synopsis breaks between options.
  // --help is left out here, though optionNamesOf has it.
  for (const char* name : command.optional)
    parts << QStringLiteral("[%1]").arg(withValue(*findOption(QLatin1String(name))));
  return parts;
}

QString usageLines() {
  const QString program = QLatin1String(kProgram);
  return QStringLiteral("Usage: %1 COMMAND [options]\n       %1 --help | --version\n").arg(program);
}

QString commandsText() {
  QString text = QStringLiteral("Commands:\n");
  for (const CommandDescription& command : commands()) {
    // The synopsis starts after two spaces, hence the first column 2; its continuation lines go to
    // 8, deeper than the summary's 6, so that the two are not mixed up. The summary itself is not
    // wrapped.
    text +=
        QStringLiteral("  %1\n      %2\n").arg(wrapped(synopsisUnits(command), 8, 2), QLatin1String(command.summary));
  }
  return text;
}

}  // namespace

std::span<const OptionDescription> allOptions() { return kOptions; }
std::span<const CommandDescription> allCommands() { return commands(); }

// Takes the exact name, in lower case as the table has it; null for an unknown command, which the
// caller has to check for.
const CommandDescription* findCommand(const QString& name) {
  for (const CommandDescription& command : commands()) {
    if (name == QLatin1String(command.name)) return &command;
  }
  return nullptr;
}

// Serves both as the list collect accepts and as the order of the rows in commandHelp. "port" is
// accepted for ports even without --find, so that take can refuse it with a better hint than
// "unknown option". A command without targets or lists of its own, such as export, is left with
// "help".
QStringList optionNamesOf(const CommandDescription& command) {
  QStringList names;
  if (command.instead) names << QLatin1String(command.instead);
  for (const char* name : command.required) names << QLatin1String(name);
  if (command.targets != Targets::None) names << QStringLiteral("port");
  if (command.targets == Targets::OneOrMore) names << QStringLiteral("device");
  for (const char* name : command.optional) names << QLatin1String(name);
  names << QStringLiteral("help");
  return names;
}

QString synopsis(const CommandDescription& command) { return synopsisUnits(command).join(QLatin1Char(' ')); }

// Expects the word without its dashes and candidates in lower case, as only the word is lowered. A
// third of the word's length, but at least 1 and at most 2, is the distance allowed: "prot" has 4
// letters, so 1, and "port" is one swap away. Nothing is suggested when there are no candidates.
std::optional<QString> suggestion(const QString& word, const QStringList& candidates) {
  std::optional<QString> best;
  int bestDistance = 0;
  for (const QString& candidate : candidates) {
    const int distance = editDistance(word.toLower(), candidate);
    // Strictly smaller, so that of two equally near candidates the earlier one in the list is
    // kept. bestDistance means nothing until best is set, which the first test sees to.
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Close enough to be a slip of the fingers, not another word altogether.
  if (best && bestDistance <= std::min<qsizetype>(2, std::max<qsizetype>(1, word.size() / 3))) return best;
  // The start of exactly one candidate: "--ver" is not --verify and --version at once.
  QStringList starts;
  // For words cut short, which the distance counts as far off: "retr" lacks 3 letters of "retries"
  // where 1 is allowed, yet begins it. A single letter is too little to go by.
  for (const QString& candidate : candidates) {
    if (word.size() >= 2 && candidate.startsWith(word, Qt::CaseInsensitive)) starts << candidate;
  }
  if (starts.size() == 1) return starts.front();
  return std::nullopt;
}

// Goes by options.command, so it is false until that has been set; take sets it before it works
// out verify and backup from this.
bool writes(const Options& options) {
  return options.command == QLatin1String("write") || options.command == QLatin1String("restore");
}

QString programUsage() { return usageLines() + QLatin1Char('\n') + commandsText(); }

QString programHelp() {
  // The name and the path go into kAfterCommands in one arg call, so a "%1" within the user's own
  // path is not taken for a place to fill.
  return QStringLiteral("%1 reads and writes the band limits of dual-band handheld radios.\n\n")
             .arg(QLatin1String(kProgram)) +
         usageLines() + QLatin1Char('\n') + commandsText() + QStringLiteral("\nOptions without a command:\n") +
         QStringLiteral("  -h, --help     show this help\n  -v, --version  show the program's version\n\n") +
         kAfterCommands.arg(QLatin1String(kProgram), printableText(shownPath(historyPath())));
}

QString commandHelp(const CommandDescription& command) {
  // The rows are gathered before anything is printed, because the column of the help texts depends
  // on the widest row. Both lists are filled together and share their index.
  QStringList rows, texts;
  for (const QString& name : optionNamesOf(command)) {
    const OptionDescription& option = *findOption(name);
    rows << (name == QLatin1String("help") ? QStringLiteral("-h, --help") : withValue(option));
    QString text = QLatin1String(option.help);
    // The option table has one text for all commands; what depends on how many ports a command
    // takes is added here.
    if (command.targets == Targets::OneOrMore && (name == QLatin1String("port") || name == QLatin1String("device")))
      text += QStringLiteral(" Repeatable; at least one --port or --device.");
    if (command.targets == Targets::OnePortAtMost && name == QLatin1String("port"))
      text += QStringLiteral(" Only that port's entries.");
    if (command.targets == Targets::PortsToAsk && name == QLatin1String("port"))
      text += QStringLiteral(" With --find: ask only this port, whatever its adapter. Repeatable.");
    texts << text;
  }
  qsizetype width = 0;
  for (const QString& row : rows) width = std::max(width, row.size());
  // "Usage:" and the program's name are units too, so wrapped counts them in the width of the
  // first line.
  const QStringList usage = QStringList{QStringLiteral("Usage:"), QLatin1String(kProgram)} + synopsisUnits(command);
  QString text =
      QStringLiteral("%1\n\n%2\n\nOptions:\n").arg(wrapped(usage, 4), wrapped(QLatin1String(command.description), 0));
  // A negative field width pads on the right. The texts start at width + 4: two spaces, the row,
  // two spaces. For read the widest rows, "--port COM<n>" and "--device PATH", have 13 letters, so
  // the texts and their continuation lines start after 17 columns.
  for (qsizetype i = 0; i < rows.size(); ++i)
    text += QStringLiteral("  %1  %2\n")
                .arg(rows[i], -static_cast<int>(width))
                .arg(wrapped(texts[i], width + 4, width + 4));
  if (command.argument && QLatin1String(command.argument) == QLatin1String("ID"))
    text += QStringLiteral("\n%1\n").arg(wrapped(
        QStringLiteral("ID is the number of a read entry, or of a write entry whose before is known, that history "
                       "does not list as damaged (see %1 history).")
            .arg(QLatin1String(kProgram)),
        0));
  return text;
}

namespace {

// Why a command line is refused; `seeHelp` when the mistake is in how it is put, which the
// command's help answers.
struct Refusal {
  // Without the program's and the command's name in front; parseCommand puts those there.
  QString text;
  bool seeHelp = false;
};

// The options as given, in the order they came, and the arguments that are none.
struct Given {
  // Keyed by the name without dashes; collect puts in nothing that is not in the option table.
  std::map<QString, QStringList> values;  // a switch has an empty value for each time it is given
  QStringList positional;

  // Asks whether the option was given, not whether its value holds anything: "--file=" counts as
  // set.
  bool isSet(const char* option) const { return values.contains(QLatin1String(option)); }
  // The values in the order given, and an empty list for an option not given: fine to loop over,
  // but front() needs isSet first.
  QStringList of(const char* option) const {
    const auto found = values.find(QLatin1String(option));
    return found == values.end() ? QStringList() : found->second;
  }
};

// The words as the program reads them: "--name" or "-name", a value after "=" or as the next
// argument (which must not start with "--"), everything after "--" an argument. CLI11 and
// QCommandLineParser both read some of these otherwise, so the walk is this program's own.
// The first mistake on the line is the one refused.
std::optional<Refusal> collect(const CommandDescription& command, const QStringList& arguments, Given& given) {
  const QString name = QLatin1String(command.name);
  const QStringList accepted = optionNamesOf(command);
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // A lone "-" is an argument, as export takes it for standard output. An empty argument comes
    // here too, and is left for takeArguments to judge.
    if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
      given.positional << argument;
      continue;
    }
    if (argument == QLatin1String("--")) {
      optionsEnded = true;
      continue;
    }
    // Takes off one dash or two, so "-port" and "--port" are the same option from here on.
    QString option = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    // Unset means no "=" was there and the value is the next argument; an empty string means
    // "--name=" was given and the next argument is not touched.
    std::optional<QString> inlineValue;
    // The first "=" divides, so a value may hold others: "--device=/dev/a=b" gives "device" and
    // "/dev/a=b". The value is copied out before the name is cut short.
    if (const qsizetype equals = option.indexOf(QLatin1Char('=')); equals >= 0) {
      inlineValue = option.mid(equals + 1);
      option.truncate(equals);
    }
    if (!accepted.contains(option)) {
      // An option that other commands know is no typing mistake, so they are named instead of a
      // similar word: "history --retries 2" is told that read, write and restore take it.
      QStringList takers;
      for (const CommandDescription& other : commands()) {
        if (optionNamesOf(other).contains(option)) takers << QLatin1String(other.name);
      }
      if (!takers.isEmpty())
        return Refusal{QStringLiteral("%1 is not an option of %2 (%3 takes it)")
                           .arg(QStringLiteral("--") + option, name, takers.join(QStringLiteral(", "))),
                       true};
      // Looks among this command's options alone, so that a suggestion followed is not refused
      // again as belonging elsewhere.
      const std::optional<QString> meant = suggestion(option, accepted);
      return Refusal{meant ? QStringLiteral("unknown option %1; did you mean --%2?").arg(argument, *meant)
                           : QStringLiteral("unknown option %1").arg(argument),
                     true};
    }
    // Never null: the option is among the accepted names, and those all have a row in the table.
    const OptionDescription& described = *findOption(option);
    if (!described.value) {
      if (inlineValue) return Refusal{QStringLiteral("--%1 takes no value").arg(option), true};
      // The empty entry is what makes isSet true. A switch given twice gets two entries, which
      // refuseRepeats lets pass.
      given.values[option] << QString();
      continue;
    }
    // The next argument is refused as a value only when it starts with two dashes. One dash is let
    // through, so "--file -" reads "-" as the value, and "--retries -1" reaches takeValues, which
    // refuses it with a message about numbers.
    if (!inlineValue) {
      const QString needed = QStringLiteral("--%1 needs a value: --%1 %2").arg(option, QLatin1String(described.value));
      if (i + 1 >= arguments.size()) return Refusal{needed, true};
      // "--device --no-verify" forgot the path; a value that does start with "--" goes after "=".
      if (arguments[i + 1].startsWith(QLatin1String("--"))) {
        return Refusal{QStringLiteral("%1, not the option %2; a value that starts with -- goes as --%3=VALUE")
                           .arg(needed, arguments[i + 1], option),
                       true};
      }
      // Moves past the value, which would otherwise be read again as an argument or an option.
      inlineValue = arguments[++i];
    }
    given.values[option] << *inlineValue;
  }
  return std::nullopt;
}

// A value the parser would keep only the last of: a script that names two gets one it did not mean.
std::optional<Refusal> refuseRepeats(const CommandDescription& command, const Given& given) {
  // The map goes by name, not by the order on the line: with two options repeated, the
  // alphabetically first is the one told.
  for (const auto& [option, list] : given.values) {
    // Must agree with takeValues, which loops over every --port and --device but takes just the
    // first value of --edition and --retries.
    const bool repeatable = (command.targets == Targets::OneOrMore &&
                             (option == QLatin1String("port") || option == QLatin1String("device"))) ||
                            (command.targets == Targets::PortsToAsk && option == QLatin1String("port"));
    if (findOption(option)->value && list.size() > 1 && !repeatable) {
      // Reached by a command that takes one port at most, since for the others --port is
      // repeatable or not accepted at all.
      if (option == QLatin1String("port"))
        return Refusal{QStringLiteral("give --port once: %1 lists one port's entries, or every port's")
                           .arg(QLatin1String(command.name))};
      return Refusal{QStringLiteral("give --%1 once").arg(option)};
    }
  }
  return std::nullopt;
}

// The entry ID, or the file in its place, and the file that may follow; nothing else.
std::optional<Refusal> takeArguments(const CommandDescription& command, Given& given, Options& options) {
  // Arguments are taken off the front as they find their use, so whatever is left at the end has
  // none and is refused.
  QStringList& positional = given.positional;
  // True when the option that replaces the argument was given, as --file for restore; the entry ID
  // is then neither asked for nor allowed, and entryId is not set here.
  const bool instead = command.instead && given.isSet(command.instead);
  if (instead && !positional.isEmpty())
    return Refusal{QStringLiteral("give an entry ID or --%1, not both").arg(QLatin1String(command.instead))};
  if (command.argument && !instead) {
    if (positional.isEmpty()) {
      return Refusal{QStringLiteral("name the entry: %1 %2 ID (see %1 history)")
                         .arg(QLatin1String(kProgram), QLatin1String(command.name))};
    }
    bool ok = false;
    // ok is false for anything but a whole number, and for one too large for 64 bits. Zero and
    // negative numbers do convert, hence the second test.
    options.entryId = positional.takeFirst().toLongLong(&ok);
    if (!ok || options.entryId < 1) return Refusal{QStringLiteral("the entry is a number from the history")};
  }
  if (instead) options.file = given.of(command.instead).front();
  // Comes after the ID has been taken, so the first argument is always the entry: "export 12
  // out.json" gives entry 12 and the file out.json.
  if (command.optionalArgument && !positional.isEmpty()) {
    options.file = positional.takeFirst();
    // An empty name is a mistake (an unset variable, most likely), not standard output: that is "-".
    if (options.file.isEmpty())
      return Refusal{QStringLiteral("the file name is empty; give a name, or - for standard output")};
  }
  if (!positional.isEmpty()) {
    // Just the first stray argument is told. One that reads as a port name gets a hint at --port,
    // provided the command takes ports that way.
    const QString& stray = positional.first();
    // ports takes a --port only with --find: the hint would lead to the next refusal.
    if (portNumberOf(stray, Qt::CaseInsensitive) && command.targets != Targets::None &&
        command.targets != Targets::PortsToAsk)
      return Refusal{QStringLiteral("unexpected argument \"%1\"; a port goes with --port: --port %1").arg(stray), true};
    return Refusal{QStringLiteral("unexpected argument \"%1\"").arg(stray), true};
  }
  return std::nullopt;
}

// What each value means: the edition, the ports, the retries and the devices, in that order.
std::optional<Refusal> takeValues(const CommandDescription& command, const Given& given, const ToolSettings& settings,
                                  Options& options) {
  if (given.isSet("edition")) {
    const QString edition = given.of("edition").front();
    // A technician typing "kb" means KB; the editions have no names that differ only in case.
    const QByteArray upper = edition.toUpper().toLatin1();
    // The view points into upper, which therefore has to be a variable that outlives the call and
    // not a temporary.
    options.edition = editionNamed(std::string_view(upper.constData(), static_cast<std::size_t>(upper.size())));
    if (!options.edition) return Refusal{QStringLiteral("unknown edition \"%1\": use KA, KB or KC").arg(edition)};
  }
  // Runs for every command that takes ports, and not at all when none was given. COM numbers are
  // read in any case and kept under the name portName gives them.
  for (const QString& value : given.of("port")) {
    const std::optional<int> number = portNumberOf(value, Qt::CaseInsensitive);
    if (!number) {
      // The hint at --device is for commands that have it; history, which does not, gets the plain
      // message below.
      if (looksLikeDevicePath(value) && command.targets == Targets::OneOrMore)
        return Refusal{
            QStringLiteral("--port takes COM1 to COM99; a device path goes with --device: --device %1").arg(value)};
      return Refusal{QStringLiteral("--port takes COM1 to COM99, not \"%1\"").arg(value)};
    }
    // A port with a wrong settings line gets no device, never its default one (the transfer stops it).
    options.targets.push_back(
        {portName(*number), *number, QString::fromStdString(deviceForPort(settings, *number).device)});
  }
  // These commands have neither --retries nor --device, and may go without a port: history then
  // lists every port's entries. The test for an empty list further down must not reach them.
  if (command.targets == Targets::OnePortAtMost || command.targets == Targets::PortsToAsk) return std::nullopt;
  if (given.isSet("retries")) {
    const QString retries = given.of("retries").front();
    bool ok = false;
    options.retries = retries.toInt(&ok);
    // ok is false for words and for numbers that do not fit an int; a negative number converts and
    // is caught by the second test. Not given, retries keeps the value it came with.
    if (!ok || options.retries < 0)
      return Refusal{QStringLiteral("--retries takes a whole number from 0 up, not \"%1\"").arg(retries)};
  }
  for (const QString& value : given.of("device")) {
    // An empty device must not become a target: refuseSharedDevices takes it to mean a port
    // stopped by its settings line.
    if (value.isEmpty()) return Refusal{QStringLiteral("--device takes a device path")};
    // The serial port is opened by a name in UTF-8: a path that holds other bytes would open
    // another device (its bytes made "?"), so it is opened by no name at all.
    if (!qtCanName(value))
      return Refusal{QStringLiteral("--device %1: the device's name is not UTF-8, and the serial port cannot be "
                                    "opened by it; point a link with a UTF-8 name at it and give that")
                         .arg(shownPath(value))};
    // A target given by path has no port name and the number 0, which no COM port has.
    options.targets.push_back({{}, 0, value});
  }
  if (options.targets.empty()) return Refusal{QStringLiteral("name at least one --port COM<n> or --device PATH")};
  return std::nullopt;
}

// Two transfers on one line garble each other: targets are told apart by the device they
// resolve to (a link, or a port whose settings line names a --device given too).
std::optional<Refusal> refuseSharedDevices(const std::vector<Target>& targets) {
  // The pointers go into targets, which is not changed while the map lives.
  std::map<QString, std::pair<const Target*, QString>> seen;  // and the device as first named
  for (const Target& target : targets) {
    QString key;
    QString shown;  // the device as the message names it
    if (target.device.isEmpty()) {
      // The key holds the port's name, so two ports stopped by their settings lines do not count
      // as one device, while the same port given twice still does.
      key = QStringLiteral("port ") + target.port;  // stopped by its settings line; opens nothing
    } else {
      // Follows links to the real path and gives an empty string when the path does not exist. It
      // is what the message shows; the comparison goes by deviceIdentity and falls back on this
      // path when that gives nothing.
      shown = QFileInfo(target.device).canonicalFilePath();
      if (shown.isEmpty()) shown = target.device;  // missing: its transfer says so
      key = QString::fromStdString(deviceIdentity(target.device.toStdString()));
      if (key.isEmpty()) key = shown;
    }
    // emplace leaves an entry already there as it is and returns it, so on a clash other is the
    // target named first.
    const auto [other, added] = seen.emplace(key, std::pair{&target, shown});
    if (added) continue;
    const auto& [first, firstShown] = other->second;
    // The same name twice is a plain repeat; different names, such as a port and a link to its
    // device, need the device told, or the user could not see why they clash.
    if (first->name() == target.name()) return Refusal{QStringLiteral("%1 is named twice").arg(target.name())};
    return Refusal{QStringLiteral("%1 and %2 name the same device (%3)").arg(first->name(), target.name(), firstShown)};
  }
  return std::nullopt;
}

// Every check of a command line, in the order its mistakes are told.
std::optional<Refusal> take(const CommandDescription& command, const QStringList& arguments,
                            const ToolSettings& settings, Options& options) {
  Given given;
  // collect has to come first, as it fills given. Its refusals win over the later ones, so a
  // misspelt option is told before a missing entry ID.
  if (auto refusal = collect(command, arguments, given)) return refusal;
  if (auto refusal = refuseRepeats(command, given)) return refusal;
  if (auto refusal = takeArguments(command, given, options)) return refusal;
  // Set before verify and backup are worked out: writes() reads it, and would say false for write
  // and restore without it.
  options.command = QLatin1String(command.name);
  // An option the command does not have was refused by collect, so these are simply false for it.
  options.json = given.isSet("json");
  options.all = given.isSet("all");
  options.watch = given.isSet("watch");
  options.find = given.isSet("find");
  // export is done here: it has no ports, and the options below do not apply to it.
  if (command.targets == Targets::None) return std::nullopt;
  if (command.targets == Targets::PortsToAsk) {
    if (options.find && options.watch) return Refusal{QStringLiteral("give --find or --watch, not both"), true};
    // Only a search asks chosen ports; the message repeats the first port given, so that the line
    // it shows can be typed as it stands.
    if (given.isSet("port") && !options.find)
      return Refusal{QStringLiteral("--port goes with --find: %1 ports --find --port %2")
                         .arg(QLatin1String(kProgram), given.of("port").front()),
                     true};
    if (auto refusal = takeValues(command, given, settings, options)) return refusal;
    return refuseSharedDevices(options.targets);
  }
  if (given.isSet("verify") && given.isSet("no-verify"))
    return Refusal{QStringLiteral("--verify and --no-verify contradict each other")};
  // A script's success must mean the radio holds the block: the read-back is the default here.
  options.verify = writes(options) && !given.isSet("no-verify");
  options.otherPort = given.isSet("other-port");
  options.trace = given.isSet("trace");
  // The read before the write is on unless refused, and false for read and history, which write
  // nothing.
  options.backup = writes(options) && !given.isSet("no-backup");
  options.keepHistory = command.targets == Targets::OnePortAtMost || !given.isSet("no-history");
  options.each = given.isSet("each");
  // Each radio of the loop is told apart, and undone, by its entries alone.
  if (options.each && !options.keepHistory)
    return Refusal{QStringLiteral("--each keeps every radio in the history; it does not go with --no-history")};
  if (options.each && options.json)
    return Refusal{QStringLiteral("--each prints a line per radio, not JSON; it does not go with --json")};
  // Comes after the contradictions, so "write --each --json" without an edition is told about
  // --json first. The message shows the value too: "--edition EDITION is required".
  for (const char* required : command.required) {
    if (!given.isSet(required))
      return Refusal{QStringLiteral("%1 is required").arg(withValue(*findOption(QLatin1String(required))))};
  }
  if (auto refusal = takeValues(command, given, settings, options)) return refusal;
  // history has one port at most, so there is no second target it could share a device with.
  if (command.targets == Targets::OnePortAtMost) return std::nullopt;
  return refuseSharedDevices(options.targets);
}

}  // namespace

// No value means the command is to be run with options; a value is the exit status to end with,
// kOk once help was shown and kUsage after a refusal. After a refusal, options must not be used.
std::optional<int> parseCommand(const CommandDescription& command, const QStringList& arguments,
                                const ToolSettings& settings, Options& options) {
  // Help wins over every other mistake on the line: whoever asks for it is finding out how.
  for (const QString& argument : arguments) {
    // What follows "--" is an argument, even if it reads "--help"; collect draws the same line.
    if (argument == QLatin1String("--")) break;
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      // commandHelp ends its text with a line break, and that is the one character taken off here.
      out(commandHelp(command).chopped(1));
      return kOk;
    }
  }
  const std::optional<Refusal> refusal = take(command, arguments, settings, options);
  if (!refusal) return std::nullopt;
  const QString program = QLatin1String(kProgram);
  const QString name = QLatin1String(command.name);
  // All three strings go in with one arg call, so a "%1" typed by the user and quoted in the
  // refusal is printed as it is.
  err(refusal->seeHelp ? QStringLiteral("%1 %2: %3 (see %1 %2 --help)").arg(program, name, refusal->text)
                       : QStringLiteral("%1 %2: %3").arg(program, name, refusal->text));
  return kUsage;
}

}  // namespace pemaro::cli
