// What the command line asks for: the command, its options and the ports it names. Every option
// and command is described once, in the tables below; help, usage lines and the parser all come
// from them, and the manual page is checked against them.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <vector>

#include "radio_image.h"
#include "settings.h"

namespace pemaro::cli {

// What `history` lists without --all.
inline constexpr int kNewestListed = 50;

struct OptionDescription {
  const char* name;   // without its dashes: "port"
  const char* value;  // the value's name in help ("COM<n>"); nullptr for a switch
  const char* help;
};

// How a command takes the radios it works on.
enum class Targets {
  None,
  OnePortAtMost,  // history: one port's entries, or every port's
  OneOrMore,      // transfers: --port and --device, repeatable, at least one
  PortsToAsk,     // ports --find: --port, repeatable, none or more
};

struct CommandDescription {
  const char* name;
  const char* argument;          // a positional argument ("ID"), or nullptr
  const char* instead;           // an option that may stand in for the argument ("file"), or nullptr
  const char* optionalArgument;  // a positional argument that may follow ("FILE"), or nullptr
  const char* summary;           // one line of the program's help
  const char* description;
  Targets targets;
  std::vector<const char*> required;  // options it cannot go without
  std::vector<const char*> optional;  // further options, in the order help lists them
};

std::span<const OptionDescription> allOptions();
std::span<const CommandDescription> allCommands();
const CommandDescription* findCommand(const QString& name);
// Every option the command takes, targets and --help included.
QStringList optionNamesOf(const CommandDescription& command);
// "write --edition EDITION (--port COM<n> | --device PATH)... [--json] ..."
QString synopsis(const CommandDescription& command);
// The closest of `candidates` to a mistyped `word`, if one is close enough to be meant.
std::optional<QString> suggestion(const QString& word, const QStringList& candidates);

struct Target {
  QString port;  // "COM3"; empty for a device given by path
  int number = 0;
  QString device;
  QString name() const { return port.isEmpty() ? device : port; }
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
  bool watch = false;      // ports: go on, a line per port that appears or vanishes
  bool find = false;       // ports: send the handshake and say what answers
  bool trace = false;      // every byte on the wire to standard error
  bool each = false;       // write, restore: radio after radio on each port, until interrupted
  QString file;            // restore: the block file to write back; export: where to write it
  std::vector<Target> targets;
};

// write and restore send a block to the radio.
bool writes(const Options& options);

// The program's own help: what it does, its commands, its exit statuses.
QString programHelp();
// What the program says when it is given no command at all.
QString programUsage();
// `pemarosetband-cli COMMAND --help`.
QString commandHelp(const CommandDescription& command);

// Parses the options of one command; prints help or the error itself. Returns the exit status
// to end with, or nothing to go on.
std::optional<int> parseCommand(const CommandDescription& command, const QStringList& arguments,
                                const ToolSettings& settings, Options& options);

}  // namespace pemaro::cli
