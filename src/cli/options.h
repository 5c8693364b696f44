// What the command line asks for: the command, its options and the ports it names.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "settings.h"

namespace pemaro::cli {

// What `history` lists without --all.
inline constexpr int kNewestListed = 50;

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
  std::optional<int> edition;
  qint64 entryId = 0;      // restore
  bool otherPort = false;  // restore onto another port than the entry's
  bool all = false;        // history: every entry, not only the newest
  std::vector<Target> targets;
};

// write and restore send a block to the radio.
bool Writes(const Options& options);

// The program's own help: what it does, its commands, its exit statuses.
QString ProgramHelp();
// What the program says when it is given no command at all.
QString ProgramUsage();

// Parses the options of one command; prints help or the error itself. Returns the exit status
// to end with, or nothing to go on.
std::optional<int> ParseCommand(const QString& command, const QStringList& arguments, const ToolSettings& settings,
                                Options& options);

}  // namespace pemaro::cli
