// Renders the main window as the program shows it at start-up into a PNG, without a display:
//   QT_QPA_PLATFORM=offscreen pemaro-screenshot OUT.png [SCALE]
// SCALE (1 to 4, default 1) is the device pixel ratio of the image; the window's client area
// stays 487 x 224 logical pixels, with the menu bar above it and the status line below.
#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "main_window.h"
#include "message_box.h"
#include "window_gateway.h"

namespace {

class NoDialogs final : public pemaro::WindowGateway {
 public:
  std::optional<pemaro::JobResult> runTransfer(QWidget*, const pemaro::TransferRequest&, int) override {
    return std::nullopt;
  }
  int choosePort(QWidget*, int currentPort) override { return currentPort; }
  std::optional<pemaro::LoadedBlock> chooseFromHistory(QWidget*, int) override { return std::nullopt; }
  void showManual(QWidget*) override {}
  void showAbout(QWidget*) override {}
  void saveBlock(QWidget*, const pemaro::BlockFile&) override {}
  std::optional<pemaro::LoadedBlock> loadBlock(QWidget*) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT.png [SCALE]\n", argv[0]);
    return 2;
  }
  int scale = 1;
  if (argc == 3) {
    bool ok = false;
    scale = QByteArray(argv[2]).toInt(&ok);
    if (!ok || scale < 1 || scale > 4) {
      std::fprintf(stderr, "SCALE must be a whole number from 1 to 4, not \"%s\"\n", argv[2]);
      return 2;
    }
  }
  // Must be set before the application exists; it scales the screen the window is drawn on.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
  QApplication app(argc, argv);

  pemaro::QtMessenger messenger;
  NoDialogs dialogs;
  pemaro::MainWindow window(messenger, dialogs);
  window.show();
  QApplication::processEvents();

  const QPixmap image = window.grab();
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %dx%d pixels, %dx%d logical\n", argv[1], image.width(), image.height(), window.width(),
              window.height());
  return 0;
}
