// The command line's one description of its options against what is said about them elsewhere:
// the manual page's synopsis and option list, and the window program's answer to options it
// does not take.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

#include "options.h"

namespace pemaro::cli {
namespace {

// Reads the whole page as UTF-8. A fatal ASSERT cannot stand in a function that returns a value,
// so a failed open is recorded with EXPECT and an empty string comes back; Section then finds
// nothing in it, and the callers' ASSERT_FALSE on the section ends their test.
QString ManPage() {
  QFile file(QStringLiteral(PEMARO_CLI_MAN_PAGE));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PEMARO_CLI_MAN_PAGE;
  return QString::fromUtf8(file.readAll());
}

// Cuts one section out of the page, its ".SH NAME" heading line included, up to the line break
// before the next heading. The name must fill the rest of the heading line, since the search text
// ends in a newline. A page without that heading gives a null string, which callers test with
// isEmpty().
QString Section(const QString& page, const QString& name) {
  const qsizetype start = page.indexOf(QStringLiteral(".SH ") + name + QLatin1Char('\n'));
  if (start < 0) return {};
  // The last section has no heading after it, so indexOf gives -1 and mid(start, -1) takes
  // everything to the end of the page.
  const qsizetype end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
  return page.mid(start, end < 0 ? -1 : end - start);
}

// The arguments of a roff request line: words, or text in double quotes with its spaces.
QStringList RequestArguments(const QString& line) {
  // The quoted form is tried first; with \S+ in front, text in quotes would be split at its first
  // space and keep its quote marks.
  static const QRegularExpression argument(QStringLiteral(R"re("([^"]*)"|(\S+))re"));
  QStringList arguments;
  for (auto match = argument.globalMatch(line); match.hasNext();) {
    const QRegularExpressionMatch next = match.next();
    // capturedStart(1) is -1 when the bare-word branch matched, so the test tells which branch it
    // was even for "", which is kept as an empty argument.
    arguments << (next.capturedStart(1) >= 0 ? next.captured(1) : next.captured(2));
  }
  return arguments;
}

// A synopsis line of the page as the reader sees it: .B and .I put spaces between their words,
// the alternating requests (.RB, .IR, ...) run theirs together, a line break is a space.
QString Rendered(const QString& roff) {
  QStringList pieces;
  // Empty lines carry nothing for the synopsis and are skipped; the block that begins at the end
  // of the heading line starts with one.
  for (const QString& line : roff.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (!line.startsWith(QLatin1Char('.'))) {
      pieces << line;
      continue;
    }
    QStringList arguments = RequestArguments(line);
    // The line starts with a dot, so there is at least one argument and takeFirst() has something
    // to take. What is left are the words the request sets.
    const QString request = arguments.takeFirst();
    if (request == QLatin1String(".B") || request == QLatin1String(".I")) {
      pieces << arguments.join(QLatin1Char(' '));
    } else if (QStringList{".BR", ".RB", ".IR", ".RI", ".BI", ".IB"}.contains(request)) {
      // So .RB [ \-\-json ] becomes [\-\-json], where .B would have left spaces inside the
      // brackets. Requests in neither list add no piece at all.
      pieces << arguments.join(QString());
    }
  }
  QString text = pieces.join(QLatin1Char(' '));
  // Font changes inside a line are invisible to the reader and absent from the program's synopsis,
  // so they go before the texts are compared.
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) text.remove(QLatin1String(font));
  text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  return text.simplified();
}

// Units run together, or a bar without its spaces: "ports[--json]", "COM<n>|--device".
bool ReadsRight(const QString& synopsis) {
  // Four ways to be glued: something right before an opening bracket, something right after a
  // closing one, or something touching a bar on its left or on its right. The lookahead lets the
  // repeat mark through, so "(--port COM<n> | --device PATH)..." passes while "[--json][--trace]"
  // does not.
  static const QRegularExpression glued(QStringLiteral(R"(\S[\[(]|[\])](?!\.\.\.)\S|\S\||\|\S)"));
  return !glued.match(synopsis).hasMatch();
}

TEST(ManPage, SynopsisOfEveryCommandIsTheProgramsOwn) {
  // Renders the page's synopsis to plain lines, then looks up each command's line among them,
  // exactly as synopsis() builds it. Order on the page does not matter.
  const QString manSynopsis = Section(ManPage(), QStringLiteral("SYNOPSIS"));
  ASSERT_FALSE(manSynopsis.isEmpty());
  QStringList lines;
  const QString body = manSynopsis.mid(manSynopsis.indexOf(QLatin1Char('\n')));  // below ".SH SYNOPSIS"
  // A .br line of its own separates one command's synopsis from the next. Everything between two
  // of them becomes one line, so a synopsis may be spread over several source lines of the page.
  for (const QString& block : body.split(QStringLiteral("\n.br\n"))) lines << Rendered(block);
  for (const CommandDescription& command : allCommands()) {
    const QString expected = QStringLiteral("pemarosetband-cli ") + synopsis(command);
    // The program's own text is checked as well, since a page that repeats a badly spaced synopsis
    // would still match it.
    EXPECT_TRUE(ReadsRight(expected)) << expected.toStdString();
    EXPECT_TRUE(lines.contains(expected)) << "the manual page has no synopsis line\n  " << expected.toStdString()
                                          << "\namong\n  " << lines.join(QStringLiteral("\n  ")).toStdString();
  }
  // This form belongs to no command, so the loop above does not cover it.
  EXPECT_TRUE(lines.contains(QStringLiteral("pemarosetband-cli [--help | --version]")))
      << lines.join(QStringLiteral("\n  ")).toStdString();
}

// Every synopsis the program prints (in its help, and in each command's) is the command's, with
// a space between every two units, broken only between units and within 100 columns.
TEST(Help, EverySynopsisReadsAsTheCommandsOwn) {
  const QStringList help = programHelp().split(QLatin1Char('\n'));
  for (const CommandDescription& command : allCommands()) {
    const QString name = QLatin1String(command.name);
    // A command's entry is indented by two spaces and its name must be followed by a space or the
    // end of the line, so a command is not found under a longer name that begins with its own.
    const auto first = std::find_if(help.begin(), help.end(), [&](const QString& line) {
      return line == QStringLiteral("  ") + name || line.startsWith(QStringLiteral("  ") + name + QLatin1Char(' '));
    });
    // This has to be fatal: the next statement steps past first, which is not allowed at the end
    // of the list.
    ASSERT_NE(first, help.end()) << "the program's help lists no " << command.name;
    // The entry goes on for as long as lines are indented by at least eight spaces. The next
    // command, indented by two, ends it.
    auto end = std::next(first);
    while (end != help.end() && end->startsWith(QStringLiteral("        "))) ++end;
    const QStringList inHelp(first, end);
    // The usage is the first paragraph of the command's help, everything before the first empty
    // line, still wrapped as printed.
    const QStringList usage = commandHelp(command).section(QStringLiteral("\n\n"), 0, 0).split(QLatin1Char('\n'));
    for (const QStringList& printed : {inHelp, usage}) {
      for (const QString& line : printed) {
        EXPECT_LE(line.size(), 100) << line.toStdString();
        // Brackets are counted line by line because joining the lines would hide a bad break:
        // "[--retries" and "N]" balance together, but the first line alone has one opening bracket
        // and no closing one.
        EXPECT_EQ(line.count(QLatin1Char('[')), line.count(QLatin1Char(']')))
            << "broken inside [ ]: " << line.toStdString();
        EXPECT_EQ(line.count(QLatin1Char('(')), line.count(QLatin1Char(')')))
            << "broken inside ( ): " << line.toStdString();
      }
      // Joining with a space and collapsing runs of spaces undoes the wrapping and the
      // indentation, which leaves the one-line form that synopsis() gives.
      const QString joined = printed.join(QLatin1Char(' ')).simplified();
      EXPECT_TRUE(ReadsRight(joined)) << joined.toStdString();
      // The entry in the program's help is the bare synopsis, and the command's own help puts
      // "Usage: pemarosetband-cli " before it. Either form is accepted from either source.
      EXPECT_TRUE(joined == synopsis(command) ||
                  joined == QStringLiteral("Usage: pemarosetband-cli ") + synopsis(command))
          << joined.toStdString() << "\n is not\n"
          << synopsis(command).toStdString();
    }
  }
}

// Goes from the program to the page: each option in allOptions() must have a tagged paragraph of
// its own in the section, not just a mention in running text.
TEST(ManPage, OptionsSectionDescribesEveryOption) {
  const QString options = Section(ManPage(), QStringLiteral("OPTIONS"));
  ASSERT_FALSE(options.isEmpty());
  for (const OptionDescription& option : allOptions()) {
    // The page writes its hyphens as \-, those inside a name too, so no-history is looked for as
    // \-\-no\-history.
    const QString roffName =
        QStringLiteral("\\-\\-") + QString::fromLatin1(option.name).replace('-', QStringLiteral("\\-"));
    // The item is a .TP line followed directly by a bold request line. Text may stand before the
    // name there, such as a short form. The name is escaped because its backslashes would
    // otherwise be read as regex syntax, and the space or line end required after it keeps a
    // longer name from passing for a shorter one.
    const QRegularExpression item(QStringLiteral("\\.TP\n\\.(B|BI|BR) [^\n]*") + QRegularExpression::escape(roffName) +
                                  QStringLiteral("( |\n|$)"));
    EXPECT_TRUE(item.match(options).hasMatch()) << "no .TP item for --" << option.name;
  }
}

// Checks both directions in one pass over the commands: each name a command uses is looked up
// among the descriptions and collected in used, and afterwards each description must turn up in
// that set.
TEST(Options, EveryOptionACommandNamesIsDescribedAndEveryDescribedOneIsUsed) {
  std::set<QString> used;
  for (const CommandDescription& command : allCommands()) {
    for (const QString& name : optionNamesOf(command)) {
      used.insert(name);
      bool described = false;
      for (const OptionDescription& option : allOptions()) described = described || name == QLatin1String(option.name);
      EXPECT_TRUE(described) << command.name << " takes --" << name.toStdString() << ", which nothing describes";
    }
  }
  // This must wait until all commands have added their names, since an option may be taken by the
  // last of them only.
  for (const OptionDescription& option : allOptions())
    EXPECT_TRUE(used.contains(QLatin1String(option.name))) << "no command takes --" << option.name;
}

struct SuggestionCase {
  const char* typed;
  QStringList candidates;
  const char* meant;  // nullptr: nothing is close enough
};

// The rows fix both sides of the threshold: swapped letters, other case and an unfinished name get
// a suggestion, while a word unlike all candidates or a single letter gets none.
TEST(Options, SuggestsOnlyWhatWasProbablyMeant) {
  const QStringList commands{"ports", "read", "write", "history", "restore"};
  const QStringList readOptions{"port", "device", "json", "retries", "no-history", "help"};
  const SuggestionCase rows[] = {
      {"raed", commands, "read"},         // two letters swapped
      {"wirte", commands, "write"},       //
      {"histroy", commands, "history"},   //
      {"READ", commands, "read"},         // case
      {"prot", readOptions, "port"},      //
      {"devcie", readOptions, "device"},  //
      {"retr", readOptions, "retries"},   // the start of one option
      {"frobnicate", commands, nullptr},  // no command at all
      {"x", readOptions, nullptr},        // too short to tell
  };
  for (const SuggestionCase& row : rows) {
    const std::optional<QString> meant = suggestion(QString::fromLatin1(row.typed), row.candidates);
    if (row.meant) {
      // value_or keeps a missing suggestion from being dereferenced and makes the failure read
      // "(nothing)" against the word that was wanted.
      EXPECT_EQ(meant.value_or(QStringLiteral("(nothing)")).toStdString(), row.meant) << row.typed;
    } else {
      // The message is built only when the expectation fails, which is when meant holds a value,
      // so the dereference is valid there.
      EXPECT_FALSE(meant) << row.typed << " suggested " << meant->toStdString();
    }
  }
}

// ---- What the program answers a command line, word for word: run as a technician runs it, in a
// home of its own, with arguments as bytes (a shell passes a name that is no UTF-8 as it is).

struct Answer {
  // Stays -1 when the program did not end normally, which matches neither the 0 nor the 2 that the
  // tests expect.
  int exitCode = -1;
  QByteArray out, err;
};

// Runs the program once and gives back its exit code and both outputs as raw bytes. Each call has
// a new temporary directory for configuration and state, so no history is carried from one row to
// the next, and the locale is set to UTF-8 whatever the test was started with.
Answer Answered(const std::vector<const char*>& arguments) {
  // Declared before the process so that it is destroyed after it; the directory is removed when
  // this function returns.
  QTemporaryDir home;
  EXPECT_TRUE(home.isValid());
  // Both paths are encoded here, in the parent, and captured by value: the modifier runs in the
  // child between fork and exec, where as little as possible should be left to do.
  const QByteArray config = QFile::encodeName(home.path() + QStringLiteral("/config"));
  const QByteArray state = QFile::encodeName(home.path() + QStringLiteral("/state"));
  QProcess process;
  // The shell puts ARG1...ARGn back together as they were: QProcess would pass them as text.
  process.setChildProcessModifier([&arguments, config, state] {
    ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
    ::setenv("XDG_STATE_HOME", state.constData(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("CLI", PEMARO_CLI_PATH, 1);
    ::setenv("ARGC", std::to_string(arguments.size()).c_str(), 1);
    // Variables count from 1, so arguments[0] becomes ARG1. The bytes are handed to setenv as they
    // are, with no conversion to QString that would replace those that are not UTF-8.
    for (std::size_t i = 0; i < arguments.size(); ++i)
      ::setenv(("ARG" + std::to_string(i + 1)).c_str(), arguments[i], 1);
  });
  // The script empties the positional parameters and appends one variable per turn. For {"read",
  // "--json"} ARGC is 2, so eval runs set -- "$@" "$ARG1", then the same with $ARG2, and the
  // program gets the two words. The quotes keep an empty argument, or one with spaces, as one
  // argument. exec puts the program in the shell's place, so the exit status is the program's own.
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(R"(i=1; set --
while [ "$i" -le "$ARGC" ]; do eval "set -- \"\$@\" \"\$ARG$i\""; i=$((i + 1)); done
exec "$CLI" "$@")")});
  Answer answer;
  // Covers a program that did not start, is still running after ten seconds, or crashed. The
  // failure is recorded here, and the caller goes on with the default Answer.
  if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "pemarosetband-cli did not end normally";
    return answer;
  }
  answer.exitCode = process.exitCode();
  answer.out = process.readAllStandardOutput();
  answer.err = process.readAllStandardError();
  return answer;
}

// Puts each argument in brackets for failure messages, so that an empty one can be seen:
// {"export", "3", ""} reads [export] [3] [].
std::string Shown(const std::vector<const char*>& arguments) {
  std::string line;
  for (const char* argument : arguments) line += std::string(line.empty() ? "" : " ") + '[' + argument + ']';
  return line;
}

struct RefusalCase {
  // The first argument must be the command's name, because the test builds the expected message
  // from it.
  std::vector<const char*> arguments;
  // A "+" at the end is not part of the message: it stands for the pointer to the command's help
  // that many messages end with.
  const char* message;  // after "pemarosetband-cli COMMAND: "
};

// Every way the parser refuses a command line, each with the one message it gives: the first
// mistake on the line, as typed, and nothing on standard output.
TEST(CommandLine, RefusesEachMistakeWithItsOwnMessage) {
  const char* const seeHelp = " (see pemarosetband-cli %1 --help)";
  const RefusalCase rows[] = {
      // Options the command does not take, named as typed, with one dash or two.
      {{"read", "--bogus"}, "unknown option --bogus+"},
      {{"read", "-x"}, "unknown option -x+"},
      {{"read", "-1"}, "unknown option -1+"},
      {{"read", "---json"}, "unknown option ---json; did you mean --json?+"},
      {{"read", "--Port", "COM1"}, "unknown option --Port; did you mean --port?+"},
      {{"read", "--=x"}, "unknown option --=x+"},
      {{"read", "--\xff"}, "unknown option --\\udcff+"},
      {{"read", "-\xe9t\xe9"}, "unknown option -\\udce9t\\udce9+"},
      {{"read", "--edition", "KB"}, "--edition is not an option of read (write takes it)+"},
      {{"read", "--verify", "--no-verify", "--device", "/dev/null"},
       "--verify is not an option of read (write, restore takes it)+"},
      {{"export", "--json"}, "--json is not an option of export (ports, read, write, history, restore takes it)+"},
      {{"read", "--watch", "--device", "/dev/null"}, "--watch is not an option of read (ports takes it)+"},
      {{"history", "--watch"}, "--watch is not an option of history (ports takes it)+"},
      {{"ports", "--watch=yes"}, "--watch takes no value+"},
      {{"ports", "--port", "COM3"}, "--port goes with --find: pemarosetband-cli ports --find --port COM3+"},
      {{"ports", "--find", "--watch"}, "give --find or --watch, not both+"},
      {{"ports", "--find", "--port", "COM3", "--port", "com3"}, "COM3 is named twice"},
      {{"ports", "--find", "--port", "/dev/ttyUSB0"}, "--port takes COM1 to COM99, not \"/dev/ttyUSB0\""},
      // A switch given a value, an option without one.
      {{"read", "--json=yes"}, "--json takes no value+"},
      {{"read", "--json="}, "--json takes no value+"},
      {{"read", "-json=1"}, "--json takes no value+"},
      {{"read", "--help=x"}, "--help takes no value+"},
      {{"history", "--all="}, "--all takes no value+"},
      {{"read", "--retries"}, "--retries needs a value: --retries N+"},
      {{"read", "--device", "--no-verify"},
       "--device needs a value: --device PATH, not the option --no-verify; a value that starts with -- goes as "
       "--device=VALUE+"},
      {{"read", "--retries", "--"},
       "--retries needs a value: --retries N, not the option --; a value that starts with -- goes as "
       "--retries=VALUE+"},
      // The first mistake on the line is the one told.
      {{"read", "--bogus", "--retries"}, "unknown option --bogus+"},
      {{"read", "--retries", "--bogus"},
       "--retries needs a value: --retries N, not the option --bogus; a value that starts with -- goes as "
       "--retries=VALUE+"},
      {{"read", "--retries", "1", "--retries", "2", "--bogus"}, "unknown option --bogus+"},
      {{"write", "--retries", "1", "--retries", "2", "--edition", "KA", "--edition", "KB", "--device", "/dev/null"},
       "give --edition once"},
      // Given twice.
      {{"read", "--retries", "1", "--retries", "2", "--device", "/dev/null"}, "give --retries once"},
      {{"history", "--port", "COM1", "--port", "COM2"},
       "give --port once: history lists one port's entries, or every port's"},
      {{"read", "--device", "/dev/null", "--device", "/dev/null"}, "/dev/null is named twice"},
      {{"read", "--port", "com1", "--port", "COM1"}, "COM1 is named twice"},
      // What is not an option: the entry, the file, and what does not belong.
      {{"restore", "--file", "a", "3"}, "give an entry ID or --file, not both"},
      {{"restore", "--device", "/dev/null"},
       "name the entry: pemarosetband-cli restore ID (see pemarosetband-cli history)"},
      {{"restore", "abc", "--device", "/dev/null"}, "the entry is a number from the history"},
      {{"restore", "0", "--device", "/dev/null"}, "the entry is a number from the history"},
      {{"export", "3", ""}, "the file name is empty; give a name, or - for standard output"},
      {{"export", "3", "a", "b"}, "unexpected argument \"b\"+"},
      {{"read", "COM1", "--device", "/dev/null"},
       "unexpected argument \"COM1\"; a port goes with --port: --port COM1+"},
      {{"ports", "COM1"}, "unexpected argument \"COM1\"+"},
      {{"read", "-"}, "unexpected argument \"-\"+"},
      {{"read",
        "a\xff"
        "b"},
       "unexpected argument \"a\\udcffb\"+"},
      {{"read", "--", "--json"}, "unexpected argument \"--json\"+"},
      {{"read", "--", "--help"}, "unexpected argument \"--help\"+"},
      {{"read", "--", "COM1"}, "unexpected argument \"COM1\"; a port goes with --port: --port COM1+"},
      // Values.
      {{"write", "--verify", "--no-verify", "--edition", "KA", "--device", "/dev/null"},
       "--verify and --no-verify contradict each other"},
      {{"write", "--device", "/dev/null"}, "--edition EDITION is required"},
      {{"write", "--edition", "kd", "--device", "/dev/null"}, "unknown edition \"kd\": use KA, KB or KC"},
      {{"read", "--port", "COM0"}, "--port takes COM1 to COM99, not \"COM0\""},
      {{"read", "--port=COM\xff"}, "--port takes COM1 to COM99, not \"COM\\udcff\""},
      {{"read", "--port", "/dev/ttyUSB0"},
       "--port takes COM1 to COM99; a device path goes with --device: --device /dev/ttyUSB0"},
      {{"history", "--port", "/dev/ttyUSB0"}, "--port takes COM1 to COM99, not \"/dev/ttyUSB0\""},
      {{"read", "--retries", "-1", "--device", "/dev/null"}, "--retries takes a whole number from 0 up, not \"-1\""},
      {{"read", "--retries", "two", "--device", "/dev/null"}, "--retries takes a whole number from 0 up, not \"two\""},
      {{"read", "--device", ""}, "--device takes a device path"},
      {{"read", "--device="}, "--device takes a device path"},
      {{"read", "--device", "/dev/x\xff"},
       "--device /dev/x\\xff: the device's name is not UTF-8, and the serial port cannot be opened by it; point a "
       "link with a UTF-8 name at it and give that"},
      {{"read", "--json"}, "name at least one --port COM<n> or --device PATH"},
      // The bench loop: a write or restore of radio after radio, each kept in the history.
      {{"read", "--each", "--device", "/dev/null"}, "--each is not an option of read (write, restore takes it)+"},
      {{"write", "--each=1", "--edition", "KB", "--device", "/dev/null"}, "--each takes no value+"},
      {{"write", "--each", "--no-history", "--edition", "KB", "--device", "/dev/null"},
       "--each keeps every radio in the history; it does not go with --no-history"},
      {{"restore", "3", "--each", "--json", "--device", "/dev/null"},
       "--each prints a line per radio, not JSON; it does not go with --json"},
  };
  for (const RefusalCase& row : rows) {
    const Answer answer = Answered(row.arguments);
    const QString command = QString::fromLatin1(row.arguments.front());
    QString message = QString::fromUtf8(row.message);
    // For read with --bogus, the "+" is cut off and " (see pemarosetband-cli read --help)" put in
    // its place. Only the added text goes through arg() here, so the message itself is left as
    // written.
    if (message.endsWith(QLatin1Char('+'))) message = message.chopped(1) + QString::fromLatin1(seeHelp).arg(command);
    // Both values go into one arg() call, which fills the places in a single pass; with two calls
    // in a row, a %1 or %2 in the command or message could be taken for a place to fill.
    const QString expected = QStringLiteral("pemarosetband-cli %1: %2\n").arg(command, message);
    // A refused command line exits with 2.
    EXPECT_EQ(answer.exitCode, 2) << Shown(row.arguments);
    EXPECT_EQ(QString::fromUtf8(answer.err).toStdString(), expected.toStdString()) << Shown(row.arguments);
    EXPECT_TRUE(answer.out.isEmpty()) << Shown(row.arguments) << ": " << answer.out.toStdString();
  }
}

// One dash or two, a value after "=" or as the next argument, and "--" ending the options: the
// same command line to the program. An empty history lists nothing.
TEST(CommandLine, TakesAnOptionInEachOfItsSpellings) {
  // The rows mix one dash and two, "=" and a separate value, and a port name in lower case. What
  // is listed is not compared; a row passes when the program exits with 0 and writes nothing on
  // standard error.
  const std::vector<const char*> rows[] = {
      {"history", "-json"},
      {"history", "-port=COM1", "-all"},
      {"history", "--port", "com1", "--all", "--"},
      {"history", "--json", "--port=COM99"},
  };
  for (const std::vector<const char*>& arguments : rows) {
    const Answer answer = Answered(arguments);
    EXPECT_EQ(answer.exitCode, 0) << Shown(arguments) << ": " << answer.err.toStdString();
    EXPECT_EQ(answer.err.toStdString(), "") << Shown(arguments);
  }
}

// Help wins over every mistake before "--", and reads as it always has.
TEST(CommandLine, AnswersHelpBeforeAnyMistake) {
  // The raw string begins right after its opening parenthesis and ends with a line break. It is
  // compared as a whole, so wrapping, indentation and the final newline all count.
  const char* const restoreHelp =
      R"(Usage: pemarosetband-cli restore (ID | --file FILE) (--port COM<n> | --device PATH)...
    [--other-port] [--json] [--retries N] [--verify] [--no-verify] [--no-backup] [--no-history]
    [--each] [--trace]

Writes back exactly the band block entry ID of the history holds (a read's block, or the block a
write replaced), or the block a block file holds (--file), as many bytes as the radio takes, mark
byte included.

Options:
  --file FILE    Write back the block a block file holds (see export), in place of a history entry.
  --port COM<n>  A port, COM1 to COM99. Repeatable; at least one --port or --device.
  --device PATH  A serial device by path, such as /dev/ttyUSB0. Repeatable; at least one --port or
                 --device.
  --other-port   Restore onto another port than the one the entry was read on (another radio,
                 perhaps).
  --json         One JSON object per line.
  --retries N    Answer Retry this many times when a radio does not answer (default 0).
  --verify       Read the block back after the write (the default; kept for scripts).
  --no-verify    Skip the read-back: success then means only that the radio acknowledged the write
                 and nothing else came on the line; a stray byte where a slow radio's answer belongs
                 can still mislead it.
  --no-backup    Skip the read that keeps each radio's block in the history before the write.
  --no-history   Keep nothing in the history. Without it, a write or restore that cannot keep the
                 history sends nothing.
  --each         Radio after radio, until interrupted (Ctrl+C): each port waits for a radio to
                 answer, writes it (backup, write, read-back), prints a numbered line for it, then
                 waits until that radio stops answering before it waits for the next; a radio left
                 on the cable is not written again. Ends with a summary per port.
  --trace        Print every byte sent and received on standard error, with the time in
                 milliseconds, the port and the phase (the service-mode word masked); in place of
                 the status lines.
  -h, --help     Show this help.

ID is the number of a read entry, or of a write entry whose before is known, that history does not
list as damaged (see pemarosetband-cli history).
)";
  // The mistakes before the help option are an unknown option, a missing value, a switch given a
  // value, and arguments too many. In the fourth row -h is taken as the request for help, not as
  // the value of --retries. In the last one, what follows "--" does not matter, because --help
  // came before it.
  const std::vector<const char*> rows[] = {
      {"restore", "--help"},
      {"restore", "-h"},
      {"restore", "--bogus", "--help"},
      {"restore", "--retries", "-h"},
      {"restore", "--json=yes", "x", "y", "--help", "--", "--nothing"},
  };
  for (const std::vector<const char*>& arguments : rows) {
    // Help is an answer, not a refusal: exit code 0, the text on standard output and nothing on
    // standard error.
    const Answer answer = Answered(arguments);
    EXPECT_EQ(answer.exitCode, 0) << Shown(arguments);
    EXPECT_EQ(answer.out.toStdString(), restoreHelp) << Shown(arguments);
    EXPECT_EQ(answer.err.toStdString(), "") << Shown(arguments);
  }
}

struct WindowArgumentsCase {
  // These go through QProcess as text, without the shell that Answered uses, so a row here cannot
  // hold bytes that are not UTF-8.
  QStringList arguments;
  int exitCode;
};

// Checked without a display: the answers come before the toolkit starts.
TEST(WindowProgram, AnswersArgumentsItDoesNotTakeWithItsUsage) {
  // In the third row -style fusion is an option of the toolkit itself; the row still has to be
  // refused, because --port follows it.
  const WindowArgumentsCase rows[] = {
      {{"--bogus"}, 2}, {{"read"}, 2}, {{"-style", "fusion", "--port"}, 2}, {{"--help"}, 0}, {{"--version"}, 0},
  };
  for (const WindowArgumentsCase& row : rows) {
    QProcess process;
    // Starts from the test's own environment and takes out only what would point the program to a
    // display or a platform plugin. Without these it cannot lean on a desktop that happens to be
    // running.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_WINDOW_PATH), row.arguments);
    // Fatal, because the exit code and outputs read below mean nothing for a program that has not
    // finished.
    ASSERT_TRUE(process.waitForFinished(10'000)) << row.arguments.join(' ').toStdString();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), row.exitCode) << row.arguments.join(' ').toStdString() << ": " << err.toStdString();
    // A refusal puts the usage on standard error and leaves standard output empty. For help and
    // version only the exit code and an empty standard error are checked.
    if (row.exitCode == 2) {
      EXPECT_TRUE(err.contains("Usage: pemarosetband")) << err.toStdString();
      EXPECT_TRUE(out.isEmpty());
    } else {
      EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
  }
}

}  // namespace
}  // namespace pemaro::cli

// The tests bring their own main so that a Qt application object exists while they run QProcess.
// The core application is enough, as nothing here opens a window. InitGoogleTest has to come
// before RUN_ALL_TESTS, since it reads the test flags, such as a filter, from the command line;
// the returned value is non-zero when a test failed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
