// What the radio finder found, in the words the window and the command line show: one port's
// finding ("radio answers (takes both bands)", "cable, no radio answers", "no cable", "echo
// garbled", or why it was skipped) and the line said before a find starts.
#pragma once

#include <QString>
#include <vector>

#include "radio_finder.h"

namespace pemaro {

// The port as the technician knows it and the device it names: "COM33 (/dev/ttyUSB0)".
QString findPortName(const PortFinding& finding);

// What one port showed, or why it was not asked: "radio answers (takes both bands)", "skipped:
// not a USB-serial adapter, and not named; nothing sent".
QString findingWords(const PortFinding& finding);

// Before a find: "Sending the handshake to COM33 (/dev/ttyUSB0), COM34 (/dev/ttyUSB1); nothing is
// written", or that no port is to be asked.
QString findPlanWords(const std::vector<PortFinding>& plan);

}  // namespace pemaro
