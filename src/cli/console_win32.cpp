// The console and the stop requests on Windows: Ctrl+C, Ctrl+Break and the console being
// closed (or the user logging off) come to a handler on a thread of the system's own.
#include <io.h>
#include <process.h>
#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>

#include "console.h"

namespace pemaro::cli {

// The console's words stay as they always were here.
bool consoleShowsUnicode() { return true; }

bool stderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// A pipe's lost reader shows only when a write fails here.
bool standardOutputGone() { return false; }

qsizetype terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    const qsizetype columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

namespace {

std::atomic<InterruptWatch*> gWatch{nullptr};
HANDLE gWatchEnded = nullptr;  // set once the watch is gone: every port closed, every entry kept

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (gWatch.load() == nullptr) return FALSE;  // nothing is running: the system's own handling
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        if (InterruptWatch* watch = gWatch.load()) watch->notice();
      },
      Qt::QueuedConnection);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns; Windows grants about five seconds.
    WaitForSingleObject(gWatchEnded, 4500);
  }
  return TRUE;
}

}  // namespace

struct InterruptWatch::Platform {};

InterruptWatch::InterruptWatch() {
  if (gWatchEnded == nullptr) gWatchEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(gWatchEnded);
  gWatch.store(this);
  if (SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0) platform_ = std::make_unique<Platform>();
}

InterruptWatch::~InterruptWatch() {
  gWatch.store(nullptr);
  if (platform_) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  SetEvent(gWatchEnded);
}

void endProcess(int status) {
  // Under load, a handler the runtime runs at exit has been seen to wait forever (Wine, after
  // a write had been verified, kept and reported). By now every port is closed and every entry
  // is on disk: what is left is to flush the streams and go.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace pemaro::cli
