#include "port_prober.h"

#include "adapter_info.h"

namespace pemaro {

std::string describeAdapter(const std::string& device) {
  const auto info = adapterInfoFor(QString::fromStdString(device));
  if (!info) return {};
  std::string text = info->description.toStdString();
  if (!info->serialNumber.isEmpty()) {
    text += (text.empty() ? "" : ", ") + std::string("serial ") + info->serialNumber.toStdString();
  }
  if (info->driverProblem) text += (text.empty() ? "" : ", ") + driverProblemText(*info->driverProblem).toStdString();
  return text;
}

namespace {

void takeAdapter(const std::optional<AdapterInfo>& info, ProbeResult& result) {
  if (!info) return;
  result.description = info->description.toStdString();
  result.vendorId = info->vendorId;
  result.productId = info->productId;
  result.driver = info->driver.toStdString();
  if (info->driverProblem) result.driverProblem = driverProblemText(*info->driverProblem).toStdString();
}

}  // namespace

ProbeResult SerialPortProber::probe(int portNumber) {
  ProbeResult result;
  if (const auto problem = portErrors_.find(portNumber); problem != portErrors_.end()) {
    result.present = true;  // someone meant a device for it: worth naming, with what stops it
    result.reason = problem->second.toStdString();
    return result;
  }
  result.device = naming_.deviceFor(portNumber);
  if (result.device.empty()) return result;  // no name: nothing to open, nothing to tell

  const QString device = QString::fromStdString(result.device);
  const PortOpenResult open = link_.open(device);
  if (open.ok) {
    link_.close();
    result.opened = true;
    result.present = true;
    takeAdapter(adapters_.adapterFor(device), result);
    return result;
  }

  result.reason = open.reason;
  // Absent devices are the normal case for most numbers and not worth naming. Neither is a
  // default device node with no serial hardware behind it (a built-in UART the board does not
  // have): it fails with a plain I/O error and the system lists no port for it. A device the
  // settings name is always worth naming: someone meant it.
  const bool fromSettings = result.device != PortNaming::defaultDeviceFor(portNumber);
  const bool absent = open.kind == OpenFailureKind::Absent;
  // An adapter whose driver the system reports broken is worth naming whatever the failure: it
  // is the cure the technician needs.
  const std::optional<AdapterInfo> adapter = adapters_.adapterFor(device);
  takeAdapter(adapter, result);
  const bool noHardware = !fromSettings && open.kind == OpenFailureKind::Other && !adapter;
  result.present = (!absent && !noHardware) || !result.driverProblem.empty();
  return result;
}

}  // namespace pemaro
