// PemaroSetBand: reads and writes the band limits of a dual-band handheld radio.
#include <QApplication>

#include "dialog_launcher.h"
#include "form_main.h"
#include "message_box.h"
#include "program_icon.h"
#include "shared_state.h"

namespace {

// The transfer dialog (FormProcess) and the port dialog (FormComPort) plug in here.
class PendingDialogs final : public pemaro::DialogLauncher {
 public:
  void ShowTransfer(QWidget*) override {}
  void ShowPortChoice(QWidget*) override {}
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(pemaro::kProgramTitle));
  QApplication::setWindowIcon(pemaro::ProgramIcon());

  pemaro::QtMessenger messenger;
  PendingDialogs dialogs;
  pemaro::FormMain window(pemaro::Shared(), messenger, dialogs);
  window.show();
  return QApplication::exec();
}
