// Finding out which port numbers can be opened right now, for the port choice.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "adapter_info.h"
#include "port_devices.h"
#include "serial_link.h"

namespace pemaro {

struct ProbeResult {
  bool opened = false;   // the port opened and was closed again at once
  bool present = false;  // a device exists behind the number (opened, or refused for a reason worth telling)
  std::string device;    // the device tried; empty when there is no name for it or its settings line is wrong
  std::string reason;    // why it did not open, as SerialLink or the settings word it; empty when opened
  // What the system knows of the adapter, so a technician can tell which entry is the cable.
  std::string description;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
  std::string driver;         // "ftdi_sio", "ch341"; empty when not known
  std::string driverProblem;  // what the system reports wrong with the adapter's driver, in words
};

// What the system says of the adapter behind a device, for the technician's records:
// "FT232R USB UART, serial A1B2C3", and a driver problem the system reports; empty when it
// says nothing.
std::string describeAdapter(const std::string& device);

class PortProber {
 public:
  virtual ~PortProber() = default;
  // Opens port n and closes it again at once; sends nothing and never leaves it open.
  virtual ProbeResult probe(int portNumber) = 0;
};

// Probes through the port naming and a SerialLink of its own, separate from the transfer's.
// A port with a settings error (ToolSettings::portErrors) is not opened: it is present, does not
// open, and the error is its reason, as no transfer may use it. The adapter of each device is
// asked of `adapters` (this system's, or recorded answers in tests); it must outlive the prober.
class SerialPortProber : public PortProber {
 public:
  explicit SerialPortProber(PortNaming naming, std::map<int, QString> portErrors = {},
                            const AdapterLookup& adapters = systemAdapterLookup())
      : naming_(std::move(naming)), portErrors_(std::move(portErrors)), adapters_(adapters) {}
  ProbeResult probe(int portNumber) override;

 private:
  PortNaming naming_;
  std::map<int, QString> portErrors_;
  const AdapterLookup& adapters_;
  SerialLink link_;
};

}  // namespace pemaro
