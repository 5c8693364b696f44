// The terminal and the stop signals on POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "console.h"

namespace pemaro::cli {

bool consoleShowsUnicode() {
  // Decided once: the locale is the environment's for the whole run.
  static const bool unicode = [] {
    std::setlocale(LC_ALL, "");
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  }();
  return unicode;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardOutputGone() {
  // No events asked for: only the error and hang-up a pipe without a reader reports, never a
  // terminal's typed input.
  pollfd output{STDOUT_FILENO, 0, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

qsizetype terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int gInterruptPipe[2] = {-1, -1};

extern "C" void noteInterrupt(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gInterruptPipe[1], &byte, 1);
}

}  // namespace

struct InterruptWatch::Platform {
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[std::size(kSignals)]{};
};

InterruptWatch::InterruptWatch() {
  if (gInterruptPipe[0] < 0 && ::pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  platform_ = std::make_unique<Platform>();
  platform_->notifier = std::make_unique<QSocketNotifier>(gInterruptPipe[0], QSocketNotifier::Read);
  QObject::connect(platform_->notifier.get(), &QSocketNotifier::activated, [this] {
    char buffer[16];
    while (::read(gInterruptPipe[0], buffer, sizeof buffer) > 0) {
    }
    notice();
  });
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  // A closed terminal or session (SIGHUP) and Ctrl+\ (SIGQUIT) too: every port is closed
  // and every entry kept, never a process gone mid-write. A signal ignored by whoever started
  // us (nohup, a shell's background job) stays ignored.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &platform_->previous[i]);
    if (platform_->previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (!platform_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &platform_->previous[i], nullptr);
}

void endProcess(int status) { std::exit(status); }

}  // namespace pemaro::cli
