// PemaroSetBand: reads and writes the band limits of a dual-band handheld radio.
#include <QApplication>

#include "app_dialogs.h"
#include "form_main.h"
#include "message_box.h"
#include "program_icon.h"
#include "shared_state.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(pemaro::kProgramTitle));

  pemaro::QtMessenger messenger;
  pemaro::AppDialogs dialogs(pemaro::Shared(), messenger);
  pemaro::FormMain window(pemaro::Shared(), messenger, dialogs);
  window.show();
  // For the dialogs; set after the window is shown, which would otherwise carry it to the display
  // before its first appearance (see FormMain::setVisible).
  QApplication::setWindowIcon(pemaro::ProgramIcon());
  return QApplication::exec();
}
