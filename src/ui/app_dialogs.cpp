#include "app_dialogs.h"

#include "form_com_port.h"
#include "form_process.h"
#include "message_box.h"
#include "port_prober.h"
#include "settings.h"

namespace pemaro {

void AppDialogs::ShowTransfer(QWidget* parent) {
  const ToolSettings settings = LoadToolSettings();
  if (!settings.error.isEmpty()) {
    // No transfer may start on a word we cannot trust; the dialog never opens, so say it here.
    shared_.IsReading = false;
    shared_.TransferOk = false;
    messenger_.Critical(parent, settings.error);
    return;
  }
  FormProcess dialog(shared_, messenger_, PortNaming(settings.portDevices), settings.serviceModeWord, parent);
  dialog.exec();
}

void AppDialogs::ShowPortChoice(QWidget* parent) {
  // Only the port names matter here: a bad service-mode word is reported when a transfer starts.
  SerialPortProber prober(PortNaming(LoadToolSettings().portDevices));
  FormComPort dialog(shared_, prober, parent);
  dialog.exec();
}

}  // namespace pemaro
