// PemaroSetBand: reads and writes the band limits of a dual-band handheld radio.
#include <QApplication>

#include "app_launcher.h"
#include "main_window.h"
#include "message_box.h"
#include "program_icon.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(pemaro::kProgramTitle));

  pemaro::QtMessenger messenger;
  pemaro::AppLauncher launcher(messenger);
  pemaro::MainWindow window(messenger, launcher);
  window.show();
  // For the dialogs; set after the window is shown, which would otherwise carry it to the display
  // before its first appearance (see MainWindow::setVisible).
  QApplication::setWindowIcon(pemaro::ProgramIcon());
  return QApplication::exec();
}
