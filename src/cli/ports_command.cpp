#include <QJsonObject>

#include "cli_app.h"
#include "com_port_names.h"
#include "commands.h"
#include "console.h"
#include "port_devices.h"
#include "port_prober.h"

namespace pemaro::cli {

int runPortsCommand(const Options& options, const ToolSettings& settings) {
  const PortNaming naming(settings.portDevices);
  SerialPortProber prober(naming, settings.portErrors);  // a port with a wrong line shows its error
  // Tab-separated like the rows, so `column -t` and cut keep the header over its column.
  if (!options.json)
    outColumns({QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("ADAPTER"), QStringLiteral("STATE")});
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    if (naming.deviceFor(n).empty() && !settings.portErrors.contains(n)) continue;
    const ProbeResult probe = prober.probe(n);
    // Numbers whose default device does not exist are the normal case and not worth a line;
    // a number the settings name always is.
    if (!probe.present && !settings.portDevices.contains(n)) continue;
    QString usb;
    if (probe.vendorId && probe.productId) {
      usb = QStringLiteral("%1:%2")
                .arg(*probe.vendorId, 4, 16, QLatin1Char('0'))
                .arg(*probe.productId, 4, 16, QLatin1Char('0'));
    }
    const QString state = probe.opened ? QStringLiteral("opens") : fromStd(probe.reason);
    if (options.json) {
      QJsonObject json{
          {QStringLiteral("port"), portName(n)},
          {QStringLiteral("device"), fromStd(probe.device)},
          {QStringLiteral("description"), fromStd(probe.description)},
          {QStringLiteral("usb"), usb.isEmpty() ? QJsonValue() : QJsonValue(usb)},
          {QStringLiteral("driver"), probe.driver.empty() ? QJsonValue() : QJsonValue(fromStd(probe.driver))},
          {QStringLiteral("opens"), probe.opened}};
      if (!probe.opened) json.insert(QStringLiteral("reason"), state);
      if (!probe.driverProblem.empty()) json.insert(QStringLiteral("driver_problem"), fromStd(probe.driverProblem));
      outJson(json);
    } else {
      QString adapter = fromStd(probe.description);
      if (!usb.isEmpty())
        adapter +=
            (adapter.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(USB ") + usb + QLatin1Char(')');
      if (!probe.driverProblem.empty())
        adapter += (adapter.isEmpty() ? QString() : QStringLiteral(", ")) + fromStd(probe.driverProblem);
      outColumns({portName(n), fromStd(probe.device), adapter.isEmpty() ? QStringLiteral("-") : adapter, state});
    }
  }
  return kOk;
}

}  // namespace pemaro::cli
