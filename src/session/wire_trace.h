// The wire trace: every byte sent to and received from a radio, with a millisecond timestamp,
// the port and the phase, in the logging category "pemaro.wire"; the transfers' course (start,
// failures, end) in "pemaro.transfer". Both are off unless asked for: --trace on the command
// line, Trace=true for the window, or QT_LOGGING_RULES="pemaro.*.debug=true".
//
// The service-mode word is never traced: in the handshake, and in whatever comes back while it
// is awaited (its echo), every letter is shown as "**".
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <span>

#include "transfer_machine.h"

Q_DECLARE_LOGGING_CATEGORY(lcWire)
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace pemaro {

// Where the service-mode word's letters may still come: a handshake's echo can arrive late, in
// another exchange, or split over several reads. One per port and direction, kept across lines.
struct WireMask {
  int lettersLeft = 0;  // letters after the handshake's start byte still to be masked
};

// "09:41:07.123 COM33 handshake > 02 ** ** ** ** ** **"; '<' for bytes received.
QString wireTraceLine(const QString& port, Phase phase, bool sent, std::span<const std::uint8_t> bytes, WireMask& mask);

// Where the window keeps its trace: trace.log in the state folder, beside the history.
QString tracePath();

// Turns both categories on, for this process.
void enableTrace();

// Sends every message of the two categories to a file (and nothing else there), keeping about
// the last `bound` bytes: when the file reaches half of it, it becomes `<path>.1` and a new one
// starts. Messages of other categories go where they went before. Returns an error, or empty.
QString traceToFile(const QString& path, qint64 bound = 1024 * 1024);
// The file traceToFile writes to in this process; empty when none.
QString activeTraceFile();

}  // namespace pemaro
