// The command line's one description of its options against what is said about them elsewhere:
// the manual page's synopsis and option list, and the window program's answer to options it
// does not take.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <set>

#include "options.h"

namespace pemaro::cli {
namespace {

QString ManPage() {
  QFile file(QStringLiteral(PEMARO_CLI_MAN_PAGE));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PEMARO_CLI_MAN_PAGE;
  return QString::fromUtf8(file.readAll());
}

QString Section(const QString& page, const QString& name) {
  const qsizetype start = page.indexOf(QStringLiteral(".SH ") + name + QLatin1Char('\n'));
  if (start < 0) return {};
  const qsizetype end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
  return page.mid(start, end < 0 ? -1 : end - start);
}

// A synopsis line of the page as the reader sees it, with no spaces at all: "\-" is a dash,
// font requests and escapes are gone.
QString Plain(QString roff) {
  static const QRegularExpression requests(QStringLiteral("(^|\n)\\.(B|I|BR|RB|IR|BI|RI)( |\n)"));
  roff.replace(requests, QStringLiteral("\n"));
  roff.replace(QStringLiteral("\\fB"), QString()).replace(QStringLiteral("\\fP"), QString());
  roff.replace(QStringLiteral("\\fI"), QString()).replace(QStringLiteral("\\fR"), QString());
  roff.replace(QStringLiteral("\\-"), QStringLiteral("-")).remove(QLatin1Char('"'));  // quotes only group
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return roff.remove(space);
}

TEST(ManPage, SynopsisOfEveryCommandIsTheProgramsOwn) {
  const QString synopsis = Section(ManPage(), QStringLiteral("SYNOPSIS"));
  ASSERT_FALSE(synopsis.isEmpty());
  QStringList lines;
  const QString body = synopsis.mid(synopsis.indexOf(QLatin1Char('\n')));  // below ".SH SYNOPSIS"
  for (const QString& block : body.split(QStringLiteral("\n.br\n"))) lines << Plain(block);
  for (const CommandDescription& command : AllCommands()) {
    const QString expected = Plain(QStringLiteral("pemarosetband-cli ") + Synopsis(command));
    EXPECT_TRUE(lines.contains(expected)) << "the manual page has no synopsis line\n  " << expected.toStdString()
                                          << "\namong\n  " << lines.join(QStringLiteral("\n  ")).toStdString();
  }
  EXPECT_TRUE(lines.contains(QStringLiteral("pemarosetband-cli[--help|--version]")));
}

TEST(ManPage, OptionsSectionDescribesEveryOption) {
  const QString options = Section(ManPage(), QStringLiteral("OPTIONS"));
  ASSERT_FALSE(options.isEmpty());
  for (const OptionDescription& option : AllOptions()) {
    const QString roffName =
        QStringLiteral("\\-\\-") + QString::fromLatin1(option.name).replace('-', QStringLiteral("\\-"));
    const QRegularExpression item(QStringLiteral("\\.TP\n\\.(B|BI|BR) [^\n]*") + QRegularExpression::escape(roffName) +
                                  QStringLiteral("( |\n|$)"));
    EXPECT_TRUE(item.match(options).hasMatch()) << "no .TP item for --" << option.name;
  }
}

TEST(Options, EveryOptionACommandNamesIsDescribedAndEveryDescribedOneIsUsed) {
  std::set<QString> used;
  for (const CommandDescription& command : AllCommands()) {
    for (const QString& name : OptionNamesOf(command)) {
      used.insert(name);
      bool described = false;
      for (const OptionDescription& option : AllOptions()) described = described || name == QLatin1String(option.name);
      EXPECT_TRUE(described) << command.name << " takes --" << name.toStdString() << ", which nothing describes";
    }
  }
  for (const OptionDescription& option : AllOptions())
    EXPECT_TRUE(used.contains(QLatin1String(option.name))) << "no command takes --" << option.name;
}

struct SuggestionCase {
  const char* typed;
  QStringList candidates;
  const char* meant;  // nullptr: nothing is close enough
};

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
    const std::optional<QString> meant = Suggestion(QString::fromLatin1(row.typed), row.candidates);
    if (row.meant) {
      EXPECT_EQ(meant.value_or(QStringLiteral("(nothing)")).toStdString(), row.meant) << row.typed;
    } else {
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
  const WindowArgumentsCase rows[] = {
      {{"--bogus"}, 2}, {{"read"}, 2}, {{"-style", "fusion", "--port"}, 2}, {{"--help"}, 0}, {{"--version"}, 0},
  };
  for (const WindowArgumentsCase& row : rows) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEMARO_WINDOW_PATH), row.arguments);
    ASSERT_TRUE(process.waitForFinished(10'000)) << row.arguments.join(' ').toStdString();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), row.exitCode) << row.arguments.join(' ').toStdString() << ": " << err.toStdString();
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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
