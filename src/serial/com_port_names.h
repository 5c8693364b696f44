// The names technicians give ports: "COM" and a number 1..99, as the port list shows them.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pemaro {

QString portName(int number);

// The number of "COM3"; nothing for anything else ("COM03", "COM0", "COM100", a path).
// Settings keys are exact; a technician typing "com3" on a command line means COM3.
std::optional<int> portNumberOf(QStringView name, Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive);

// A device given where a port name belongs ("/dev/ttyUSB0", "ttyUSB0", "/dev/cu.usbserial").
bool looksLikeDevicePath(QStringView text);

}  // namespace pemaro
