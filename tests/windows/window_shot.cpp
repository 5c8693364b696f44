// Saves what an X window shows as a PNG: pemaro-window-shot WINDOW-ID FILE. The Wine test takes
// the Windows build's window with it, on the virtual X server that test runs on.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  const QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  bool ok = false;
  const WId window = args.size() == 3 ? args[1].toULongLong(&ok, 0) : 0;
  if (!ok) {
    std::fprintf(stderr, "usage: pemaro-window-shot WINDOW-ID FILE\n");
    return 2;
  }
  // The window may still be repainting what a closed message box covered: the picture is taken
  // once two grabs a moment apart agree (or after the last try).
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
  for (int tries = 0; tries < 20 && !shot.isNull(); ++tries) {
    QThread::msleep(250);
    QImage again = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    const bool settled = again == shot;
    shot = std::move(again);
    if (settled) break;
  }
  if (shot.isNull() || !shot.save(args[2], "PNG")) {
    std::fprintf(stderr, "pemaro-window-shot: window %s could not be saved as %s\n", qPrintable(args[1]),
                 qPrintable(args[2]));
    return 1;
  }
  return 0;
}
