// Drives one TransferMachine through a sequence of line events decoded from arbitrary bytes,
// and checks after every event what must always hold, judging the exchange on its own rather
// than trusting the machine's state. Shared by the libFuzzer target, the plain replay driver
// and the corpus generator.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemaro::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Input layout:
//   byte 0       bit 0: read (else write); bit 1: WriteModelMark; bit 2: the port cannot be opened at load
//   bytes 1..16  the band block 0xF80..0xF8F at load
//   then events, each an opcode byte (taken modulo kOpCount) and its operands.
enum Op : std::uint8_t {
  kGood = 0,      // the radio's proper reply to the packet last sent; operands depend on it:
                  //   identify: format code; acknowledge: 0 answers 0x06, 1 answers "W";
                  //   read request: the 16 data bytes; other packets: none
  kBytes = 1,     // length (modulo 48), then that many bytes arrive after whatever is buffered
  kGarble = 2,    // echo mode (modulo 7): 0 intact, 1 lost, 2 cut by one byte, 3 first byte flipped,
                  //   4 doubled, 5 and 6 a bit of the second or third byte (the address) flipped
  kTick = 3,      // the interval passes (a tick only if the timer runs)
  kRetry = 4,     // the user will answer the next question with Retry
  kCancel = 5,    // ... with Cancel (also the answer when none is queued)
  kOpenFail = 6,  // the next open of the port fails (a restart's open, after the port vanished)
  kVanish = 7,    // the device disappears: the port is closed under the machine, reopening fails
  kReplug = 8,    // the device is back
  kUnload = 9,    // the dialog is closed through its window frame
  kNested = 10,   // count (modulo 8): events that run inside the next question's nested loop
  kOpCount = 11,
};

inline constexpr std::size_t kHeaderLength = 17;
inline constexpr int kMaxEvents = 4000;  // keeps every input bounded in time

// An invariant was broken. The message says which, and at which event.
class Violation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What a case came to, for tests of the corpus itself.
struct Outcome {
  bool transferOk = false;
  int questions = 0;
  int dialogCloses = 0;
  int errors = 0;
  std::vector<Bytes> sent;
  Bytes bandBlock;  // 0xF80..0xF8F afterwards
};

// Runs one case; throws Violation when an invariant breaks.
Outcome RunTransferCase(std::span<const std::uint8_t> input);

}  // namespace pemaro::fuzz
