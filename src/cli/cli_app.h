// pemarosetband-cli: the band-limit transfers and the port list for scripts, diagnostics and
// several radios at once. A client of the same settings, port naming, runner and core as the
// window; results go to standard output, messages to standard error.
#pragma once

#include <QStringList>

namespace pemaro::cli {

// Exit statuses; with several ports the largest of theirs.
enum Status : int {
  kOk = 0,
  kTransferFailed = 1,  // no answer, a wrong reply, cancelled, refused, or read back otherwise
  kUsage = 2,           // a bad command line or settings file
  kPortFailed = 3,      // a port could not be opened, and nothing reached the radio
  kRefused = 4,         // the band limits were refused; nothing was sent
  kUnknown = 5,         // a write went out, neither confirmed nor refused: read the radio
  kOutputLost = 6,      // all went well, but the results could not be written to standard output
  kNoRadio = 7,         // no radio answered: ports --find found none, a --each loop ended before one
  kInterrupted = 130,   // Ctrl+C: every port closed, no unfinished port reported as done
};

// Runs the command line (arguments without the program name) inside a running QCoreApplication
// and returns the exit status.
int run(const QStringList& arguments);

}  // namespace pemaro::cli
