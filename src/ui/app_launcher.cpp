#include "app_launcher.h"

#include "message_box.h"
#include "port_dialog.h"
#include "port_prober.h"
#include "settings.h"
#include "transfer_dialog.h"
#include "transfer_runner.h"

namespace pemaro {

std::optional<TransferResult> AppLauncher::RunTransfer(QWidget* parent, const TransferRequest& request, int port) {
  const ToolSettings settings = LoadToolSettings();
  if (!settings.error.isEmpty()) {
    // No transfer may start on a word we cannot trust; say so before anything is opened.
    messenger_.Critical(parent, settings.error);
    return std::nullopt;
  }
  TransferRunner runner(settings.serviceModeWord);
  TransferDialog dialog(runner, messenger_, parent);
  return dialog.run(request, {port, PortNaming(settings.portDevices).DeviceFor(port)});
}

int AppLauncher::ChoosePort(QWidget* parent, int currentPort) {
  // Only the port names matter here: a bad service-mode word is reported when a transfer starts.
  SerialPortProber prober(PortNaming(LoadToolSettings().portDevices));
  PortDialog dialog(prober, currentPort, parent);
  dialog.exec();
  return dialog.port();
}

}  // namespace pemaro
