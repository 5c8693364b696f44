// Finding out which port numbers can be opened right now, for the port choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "port_naming.h"
#include "serial_link.h"

namespace pemaro {

struct ProbeResult {
  bool opened = false;   // the port opened and was closed again at once
  bool present = false;  // a device exists behind the number (opened, or refused for a reason worth telling)
  std::string device;    // the device tried; empty when the system has no name for the number
  std::string reason;    // why it did not open, as SerialLink words it; empty when opened
  // What the system knows of the adapter, so a technician can tell which entry is the cable.
  std::string description;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
};

// What the system says of the adapter behind a device, for the technician's records:
// "FT232R USB UART, serial A1B2C3"; empty when it says nothing.
std::string DescribeAdapter(const std::string& device);

class PortProber {
 public:
  virtual ~PortProber() = default;
  // Opens port n and closes it again at once; sends nothing and never leaves it open.
  virtual ProbeResult Probe(int portNumber) = 0;
};

// Probes through the port naming and a SerialLink of its own, separate from the transfer's.
class SerialPortProber : public PortProber {
 public:
  explicit SerialPortProber(PortNaming naming) : naming_(std::move(naming)) {}
  ProbeResult Probe(int portNumber) override;

 private:
  PortNaming naming_;
  SerialLink link_;
};

}  // namespace pemaro
