// The least a program must do to read or write the band block: plain POSIX, no Qt, no threads,
// no state machine. It opens the device raw at 9600 8N1, and for each packet drops what came
// before, writes the packet and polls until the packet's echo and the radio's whole reply are in.
// The packet sequence is the tool's:
//   handshake 0x02 "ESTRAL" -> 0x06, identify "M" 0x02 -> 7 bytes, acknowledge 0x06 -> 0x06,
//   then read "R" 0x0F 0x80 0x10 -> 20 bytes, or write "W" 0x0F 0x80 n + n bytes -> 0x06,
//   then the end packet "E" (no reply awaited), drained, and the device closed.
// It is the yardstick the tool's transfer times are set against.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio_image.h"

namespace pemaro::bench {

struct BareResult {
  bool ok = false;
  std::string error;  // what went wrong, when not ok
  BandBlock block{};  // a read's band block
};

// One read of the band block from the radio on `device`. With `awaitEndEcho`, the end packet's
// echo is waited for before the device is closed, so that another session may follow at once.
BareResult BareRead(const std::string& device, const std::string& serviceModeWord = "KESTRAL",
                    bool awaitEndEcho = false);
// One write of `data` (3, 6 or 7 bytes) to the band block of the radio on `device`.
BareResult BareWrite(const std::string& device, std::span<const std::uint8_t> data,
                     const std::string& serviceModeWord = "KESTRAL", bool awaitEndEcho = false);

}  // namespace pemaro::bench
