// The command line's one description of its options against what is said about them elsewhere:
// the manual page's synopsis and option list, and the window program's answer to options it
// does not take.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "options.h"

namespace pemaro::cli {
namespace {

// A failed open is recorded but doesn't stop here, since the ASSERT macros can't be used in a
// function that returns a value. The text is then empty, Section finds no heading in it, and the
// ASSERT_FALSE on the section ends the calling test.
QString ManPage() {
  QFile file(QStringLiteral(PEMARO_CLI_MAN_PAGE));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PEMARO_CLI_MAN_PAGE;
  return QString::fromUtf8(file.readAll());
}

// Returns the heading line and what follows it, up to the next heading or, for the last section,
// the end of the page. The newline in the search text makes the name match as a whole heading. A
// page without that heading gives an empty string.
QString Section(const QString& page, const QString& name) {
  const qsizetype start = page.indexOf(QStringLiteral(".SH ") + name + QLatin1Char('\n'));
  if (start < 0) return {};
  // The result stops before the newline in front of the next heading, so its last line has no line
  // end of its own.
  const qsizetype end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
  return page.mid(start, end < 0 ? -1 : end - start);
}

// The arguments of a roff request line: words, or text in double quotes with its spaces.
QStringList RequestArguments(const QString& line) {
  // The quoted form is tried first, so text with spaces stays one argument: .RB "[" \-\-json "]"
  // gives .RB, [, \-\-json and ].
  static const QRegularExpression argument(QStringLiteral(R"re("([^"]*)"|(\S+))re"));
  QStringList arguments;
  for (auto match = argument.globalMatch(line); match.hasNext();) {
    const QRegularExpressionMatch next = match.next();
    // capturedStart is -1 for a group that took no part in the match, which tells a bare word from
    // a quoted one.
    arguments << (next.capturedStart(1) >= 0 ? next.captured(1) : next.captured(2));
  }
  return arguments;
}

// A synopsis line of the page as the reader sees it: .B and .I put spaces between their words,
// the alternating requests (.RB, .IR, ...) run theirs together, a line break is a space.
QString Rendered(const QString& roff) {
  // Each source line becomes one piece, and the pieces are joined with single spaces at the end.
  // For example, ".B ports" followed by ".RB [ \-\-json ]" gives "ports [--json]". Requests not
  // named below, such as .SH, add nothing.
  QStringList pieces;
  for (const QString& line : roff.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (!line.startsWith(QLatin1Char('.'))) {
      pieces << line;
      continue;
    }
    QStringList arguments = RequestArguments(line);
    // There is at least one argument to take: the line starts with a dot, which the bare word
    // pattern matches.
    const QString request = arguments.takeFirst();
    if (request == QLatin1String(".B") || request == QLatin1String(".I")) {
      pieces << arguments.join(QLatin1Char(' '));
    } else if (QStringList{".BR", ".RB", ".IR", ".RI", ".BI", ".IB"}.contains(request)) {
      pieces << arguments.join(QString());
    }
  }
  QString text = pieces.join(QLatin1Char(' '));
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) text.remove(QLatin1String(font));
  text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  // Spaces kept from quoted arguments could double up with those of the join. Collapsing them lets
  // the result be compared exactly with a synopsis.
  return text.simplified();
}

// Units run together, or a bar without its spaces: "ports[--json]", "COM<n>|--device".
bool ReadsRight(const QString& synopsis) {
  // Four faults are looked for: text right before an opening bracket, text right after a closing
  // one, and a bar touching its left or right neighbour. The lookahead lets "..." follow a closing
  // bracket, so "[--json]..." passes while "[--json]x" doesn't.
  static const QRegularExpression glued(QStringLiteral(R"(\S[\[(]|[\])](?!\.\.\.)\S|\S\||\|\S)"));
  return !glued.match(synopsis).hasMatch();
}

// Splits the section at its .br lines, renders each block, and looks for each command's synopsis
// among the results as a whole line. A difference of one space or one bracket is therefore a
// failure.
TEST(ManPage, SynopsisOfEveryCommandIsTheProgramsOwn) {
  const QString manSynopsis = Section(ManPage(), QStringLiteral("SYNOPSIS"));
  ASSERT_FALSE(manSynopsis.isEmpty());
  QStringList lines;
  const QString body = manSynopsis.mid(manSynopsis.indexOf(QLatin1Char('\n')));  // below ".SH SYNOPSIS"
  for (const QString& block : body.split(QStringLiteral("\n.br\n"))) lines << Rendered(block);
  for (const CommandDescription& command : allCommands()) {
    const QString expected = QStringLiteral("pemarosetband-cli ") + synopsis(command);
    EXPECT_TRUE(ReadsRight(expected)) << expected.toStdString();
    EXPECT_TRUE(lines.contains(expected)) << "the manual page has no synopsis line\n  " << expected.toStdString()
                                          << "\namong\n  " << lines.join(QStringLiteral("\n  ")).toStdString();
  }
  // This line belongs to no command, so the loop above doesn't cover it and it is spelled out
  // here.
  EXPECT_TRUE(lines.contains(QStringLiteral("pemarosetband-cli [--help | --version]")))
      << lines.join(QStringLiteral("\n  ")).toStdString();
}

// Every synopsis the program prints (in its help, and in each command's) is the command's, with
// a space between every two units, broken only between units and within 100 columns.
TEST(Help, EverySynopsisReadsAsTheCommandsOwn) {
  const QStringList help = programHelp().split(QLatin1Char('\n'));
  for (const CommandDescription& command : allCommands()) {
    const QString name = QLatin1String(command.name);
    // The name must end the line or be followed by a space, so that "read" would not be found in a
    // line starting with "  ready".
    const auto first = std::find_if(help.begin(), help.end(), [&](const QString& line) {
      return line == QStringLiteral("  ") + name || line.startsWith(QStringLiteral("  ") + name + QLatin1Char(' '));
    });
    ASSERT_NE(first, help.end()) << "the program's help lists no " << command.name;
    // Lines indented by eight spaces continue the entry. The next command has only two before its
    // name, so it ends the range.
    auto end = std::next(first);
    while (end != help.end() && end->startsWith(QStringLiteral("        "))) ++end;
    const QStringList inHelp(first, end);
    // The usage is the first paragraph of the command's help: all before the first blank line,
    // which may be several lines when it is wrapped.
    const QStringList usage = commandHelp(command).section(QStringLiteral("\n\n"), 0, 0).split(QLatin1Char('\n'));
    for (const QStringList& printed : {inHelp, usage}) {
      for (const QString& line : printed) {
        EXPECT_LE(line.size(), 100) << line.toStdString();
        // Brackets are counted line by line, before joining: a break inside "[--port COM<n>]"
        // leaves an opening bracket on one line and its closing one on the next, and both lines
        // fail.
        EXPECT_EQ(line.count(QLatin1Char('[')), line.count(QLatin1Char(']')))
            << "broken inside [ ]: " << line.toStdString();
        EXPECT_EQ(line.count(QLatin1Char('(')), line.count(QLatin1Char(')')))
            << "broken inside ( ): " << line.toStdString();
      }
      // Joining and collapsing the spaces undoes the wrapping and the indentation, so the text can
      // be compared with the unwrapped synopsis.
      const QString joined = printed.join(QLatin1Char(' ')).simplified();
      EXPECT_TRUE(ReadsRight(joined)) << joined.toStdString();
      // The entry in the program's help is the bare synopsis; the command's own help puts "Usage:"
      // and the program name before it.
      EXPECT_TRUE(joined == synopsis(command) ||
                  joined == QStringLiteral("Usage: pemarosetband-cli ") + synopsis(command))
          << joined.toStdString() << "\n is not\n"
          << synopsis(command).toStdString();
    }
  }
}

TEST(ManPage, OptionsSectionDescribesEveryOption) {
  const QString options = Section(ManPage(), QStringLiteral("OPTIONS"));
  ASSERT_FALSE(options.isEmpty());
  for (const OptionDescription& option : allOptions()) {
    // The page writes its hyphens as "\-", so no-history has to be looked for as
    // "\-\-no\-history".
    const QString roffName =
        QStringLiteral("\\-\\-") + QString::fromLatin1(option.name).replace('-', QStringLiteral("\\-"));
    // The name may stand anywhere on the line after .TP, but must be followed by a space, a line
    // end or the end of the section. Without that, a longer option starting with the same letters
    // would count as the item.
    const QRegularExpression item(QStringLiteral("\\.TP\n\\.(B|BI|BR) [^\n]*") + QRegularExpression::escape(roffName) +
                                  QStringLiteral("( |\n|$)"));
    EXPECT_TRUE(item.match(options).hasMatch()) << "no .TP item for --" << option.name;
  }
}

// Checks both directions: the loop over commands finds names without a description and gathers
// them in a set, and the loop after it finds descriptions whose name is not in that set.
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
  for (const OptionDescription& option : allOptions())
    EXPECT_TRUE(used.contains(QLatin1String(option.name))) << "no command takes --" << option.name;
}

struct SuggestionCase {
  const char* typed;
  QStringList candidates;
  const char* meant;  // nullptr: nothing is close enough
};

// Covers swapped letters, a different case and a shortened name, and also input for which no
// answer is expected. The result is the candidate's own spelling, so "READ" gives "read".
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
      // With value_or, a missing suggestion shows up as a failed comparison with "(nothing)"
      // instead of a read from an empty optional.
      EXPECT_EQ(meant.value_or(QStringLiteral("(nothing)")).toStdString(), row.meant) << row.typed;
    } else {
      // The message is evaluated only when the expectation fails, which is when there is a value
      // to read.
      EXPECT_FALSE(meant) << row.typed << " suggested " << meant->toStdString();
    }
  }
}

struct WindowArgumentsCase {
  QStringList arguments;
  int exitCode;
};

// Checked without a display: the answers come before the toolkit starts.
TEST(WindowProgram, AnswersArgumentsItDoesNotTakeWithItsUsage) {
  // The third row starts with a style option of the kind Qt itself takes; the --port after it must
  // still be refused.
  const WindowArgumentsCase rows[] = {
      {{"--bogus"}, 2}, {{"read"}, 2}, {{"-style", "fusion", "--port"}, 2}, {{"--help"}, 0}, {{"--version"}, 0},
  };
  for (const WindowArgumentsCase& row : rows) {
    QProcess process;
    // The rest of the environment is kept. QT_QPA_PLATFORM goes along with the display variables
    // because a value such as "offscreen" would let the toolkit start without a display and hide
    // an answer that comes too late.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_WINDOW_PATH), row.arguments);
    // This is false both when the program can't be started and when it runs longer than ten
    // seconds. The test then ends, and the QProcess destructor kills a program still running.
    ASSERT_TRUE(process.waitForFinished(10'000)) << row.arguments.join(' ').toStdString();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), row.exitCode) << row.arguments.join(' ').toStdString() << ": " << err.toStdString();
    // A refusal puts the usage on standard error and leaves standard output empty. For --help and
    // --version only standard error is checked for being empty.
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

// The application object is created first and lives until the tests are done. InitGoogleTest then
// takes its own flags out of the arguments.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
