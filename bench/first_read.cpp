// The first read of a freshly started program: builds the real main window with the real
// gateway (the window rig), a paced simulated radio as COM1, shows the window as the program
// does, waits until it is on screen and a moment more, then clicks Read once and times the click
// to "Read OK". Run it once per figure: only the first transfer of a process is the one wanted.
//
//   pemaro-first-read   prints "ok TOTAL SETUP WIRE TURNAROUND TEARDOWN" (milliseconds; see
//                       wire_trace.h) and the display platform on a second line
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWindow>
#include <cstdio>

#include "bench_support.h"
#include "main_window.h"
#include "program_icon.h"
#include "window_rig.h"
#include "wire_trace.h"

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kProgramTitle));

  const sim::SimConfig config = PacedRadio();
  WireTrace trace;
  test_support::WindowRig<StampingMessenger> rig;
  rig.radio.emplace(config, trace.Observer());
  const LineHolder plugged(rig.radio->DevicePath());
  if (!plugged.Ok() || !rig.settings.PointCom1At(rig.radio->DevicePath())) {
    std::fprintf(stderr, "cannot open the radio's line or write a private settings file\n");
    return 1;
  }
  // As main() does: the window first, the icon after it.
  rig.window.show();
  QApplication::setWindowIcon(programIcon());
  QElapsedTimer waited;
  waited.start();
  while (!(rig.window.windowHandle() && rig.window.windowHandle()->isExposed()) && waited.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  waited.restart();
  while (waited.elapsed() < kFreshIdle.count()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

  DialogWatch dialogs;
  app.installEventFilter(&dialogs);
  trace.Clear();
  rig.messenger.texts.clear();
  const Clock::time_point clicked = Clock::now();
  rig.window.readButton()->click();  // returns once the transfer is over and its confirmation shown
  if (rig.messenger.texts != QStringList{QStringLiteral("Read OK")}) {
    std::fprintf(stderr, "first read: expected \"Read OK\", got \"%s\"\n",
                 qPrintable(rig.messenger.texts.join(QStringLiteral(" | "))));
    return 1;
  }
  if (bandBlockOf(rig.window.image()) != config.bandBlock) {
    std::fprintf(stderr, "first read: the window does not hold the radio's band block\n");
    return 1;
  }
  std::string error;
  const auto split = trace.Split(config, clicked, rig.messenger.lastAt, dialogs.hidden, error, dialogs.resultArrived);
  if (!split) {
    std::fprintf(stderr, "first read: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n%s\n", split->Line().c_str(), qPrintable(QGuiApplication::platformName()));
  return 0;
}
