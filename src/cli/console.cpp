#include "console.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pemaro::cli {

void Err(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stderr, "%s\n", bytes.constData());
}

void Out(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fprintf(stdout, "%s\n", bytes.constData());
  std::fflush(stdout);
}

QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool StderrIsTerminal() {
#if defined(Q_OS_UNIX)
  return ::isatty(STDERR_FILENO) == 1;
#else
  return false;
#endif
}

namespace {

int gInterruptPipe[2] = {-1, -1};

extern "C" void NoteInterrupt(int) {
#if defined(Q_OS_UNIX)
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gInterruptPipe[1], &byte, 1);
#endif
}

}  // namespace

InterruptWatch::InterruptWatch() {
#if defined(Q_OS_UNIX)
  if (gInterruptPipe[0] < 0 && ::pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(gInterruptPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char buffer[16];
    while (::read(gInterruptPipe[0], buffer, sizeof buffer) > 0) {
    }
    interrupted_ = true;
    if (onInterrupt_) onInterrupt_();
  });
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // A closed terminal or session (SIGHUP) and Ctrl+\ (SIGQUIT) too: every port is closed
  // and every entry kept, never a process gone mid-write. A signal ignored by whoever started
  // us (nohup, a shell's background job) stays ignored.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  installed_ = true;
#endif
}

InterruptWatch::~InterruptWatch() {
#if defined(Q_OS_UNIX)
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
#endif
}

}  // namespace pemaro::cli
