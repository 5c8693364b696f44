// What the system knows of the adapter behind a serial device: its description, serial number
// and USB identifiers. Linux asks QtSerialPort (udev); Windows asks SetupAPI's class of ports
// (description and USB identifiers; no serial number). Nothing found is taken as "not known".
#pragma once

#include <QString>
#include <optional>

namespace pemaro {

struct AdapterInfo {
  QString description;
  QString serialNumber;
  std::optional<quint16> vendorId;
  std::optional<quint16> productId;
};

// The adapter behind a device path or port name; nothing when the system lists none for it.
std::optional<AdapterInfo> adapterInfoFor(const QString& device);

// The system's listing is shared for a moment; once an adapter has come or gone, the next look
// asks afresh, so a cable just plugged in is named.
void forgetAdapterListing();

}  // namespace pemaro
