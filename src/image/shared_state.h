// State that the main window and the transfer dialog share for the whole process.
#pragma once

#include <cstdint>

#include "radio_image.h"

namespace pemaro {

struct SharedState {
  TuneImage TuneData{};             // zero at start; never reallocated or cleared
  std::int16_t ComPortNumber = 1;   // serial port number the transfers open
  bool IsReading = false;           // the next transfer reads; cleared when a transfer dialog unloads
  bool TransferOk = false;          // the last transfer ended successfully
  bool WriteModelMark = false;      // the write block carries ModelMark (7 bytes, not 6)
  std::int16_t BlockLength = 0;     // image bytes per write packet: 3, 6 or 7
};

// The one instance of the running program. Tests build their own SharedState instead.
SharedState& Shared();

}  // namespace pemaro
