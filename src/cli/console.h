// The command line's two streams and its signals: results on standard output, everything else
// on standard error; Ctrl+C and its kin turned into an event the run can answer.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <string_view>

namespace pemaro::cli {

inline constexpr char kProgram[] = "pemarosetband-cli";

// Each line of `text` printable (control characters escaped, as the history list shows them:
// a path from HOME or XDG_* can hold an ESC), and as the console can show it.
void err(const QString& text);
// Text as the console's character set can show it: "->" for "→" where the locale's
// codeset is not UTF-8.
QString consoleText(const QString& text);
// Whether the console shows any Unicode character: the locale's codeset is UTF-8. The
// platform's part is in console_posix.cpp or console_win32.cpp.
bool consoleShowsUnicode();
// Each line of `text` printable, as err's are; flushed at once: a script reading a pipe sees each
// line as it ends.
void out(const QString& text);
// A line of tab-separated columns, each printable: a tab in one cannot start another.
void outColumns(const QStringList& columns);
// One compact JSON line, with every character that is not printable as a JSON escape: exact JSON.
void outJson(const QJsonObject& object);
// Every Qt message (the --trace lines among them) on standard error, printable: a device's name
// is in most of them.
void printableMessages();
// Bytes as they are (whole lines, a file's text), flushed at once like Out's.
void outBytes(const QByteArray& bytes);
// Why a line could not be written to standard output (a full disk, a reader gone), when one
// could not; empty while every line got there.
QString outputLost();
QString fromStd(std::string_view text);
bool stderrIsTerminal();
bool stdoutIsTerminal();
// Whether standard output's reader has gone (a pipe closed at its other end), asked without
// writing: a command that prints only now and then must not wait for its next line to find out.
// Where the platform cannot tell, false: the next line finds it.
bool standardOutputGone();
// Ends the program with `status`, once every port is closed and every entry kept.
[[noreturn]] void endProcess(int status);
// The terminal's width in characters, for standard error; 80 when it cannot be told.
qsizetype terminalColumns();

// The requests to stop, while it lives: SIGINT, SIGTERM, SIGHUP and SIGQUIT here; Ctrl+C,
// Ctrl+Break and the console closing on Windows. The handler only passes the request on; the
// event loop does the rest (every port closed, every entry kept). The platform's part is in
// console_posix.cpp or console_win32.cpp.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  void setHandler(std::function<void()> f) { onInterrupt_ = std::move(f); }
  bool interrupted() const { return interrupted_; }
  // Called on the event loop's thread when a request to stop came.
  void notice() {
    interrupted_ = true;
    if (onInterrupt_) onInterrupt_();
  }

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
  std::function<void()> onInterrupt_;
  bool interrupted_ = false;
};

}  // namespace pemaro::cli
