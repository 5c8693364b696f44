// Drives one TransferMachine against the simulated radio over a line in simulated time, with
// events decoded from arbitrary bytes: time passing, stray bytes at any moment, extra bytes
// behind the radio's answers, spoilt echoes, a slow radio, a slow host, the user's answers,
// a vanishing port and the user closing. After every event it checks what must always hold;
// whether a transfer really succeeded is judged by what the radio received, answered and
// stored, never by the machine's own rules. A write that ends Ok is read back by a second
// transfer on the same line, as the tool's verification does, and that verdict too is held to
// what the radio stores. Shared by the libFuzzer target, the plain replay
// driver and the corpus generator.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemaro::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Input layout:
//   byte 0       bit 0: read (else write); bit 1: the edition mark goes along;
//                bit 2: the first open of the port fails;
//                bits 3..5: the radio's fault: 0..3 none, 4 answers the handshake wrong,
//                5 refuses the block packet, 6 silent, 7 a noise byte before every answer;
//                bit 6: the radio loses one byte of one answer (byte 2 says which)
//   byte 1       the radio's format code
//   byte 2       low 3 bits: the packet whose first answer loses a byte (kPacketKinds);
//                bit 3: the radio's read reply carries address 00 00 and length 00;
//                high 4 bits: the index of the byte lost
//   bytes 3..18  the band block the transfer asks to write
//   bytes 19..34 the band block the radio holds
//   then events, each an opcode byte (taken modulo kOpCount) and its operands.
enum Op : std::uint8_t {
  kWait = 0,         // span: time passes (see SpanOf)
  kStray = 1,        // count (modulo 16), bytes: stray bytes arrive from now on, a byte time apart
  kStrayAfter = 2,   // kind, span, count (modulo 16), bytes: stray bytes arrive that long after the
                     //   radio's next answer to a packet of that kind
  kExtra = 3,        // kind, count (modulo 16), bytes: the radio sends them right behind its next
                     //   answer to a packet of that kind
  kGarble = 4,       // mode (modulo 5): the next packet's echo comes back spoilt (see RadioLine)
  kRadioDelay = 5,   // span: the radio answers this long after a packet
  kLatency = 6,      // value (modulo 32): the host reads a buffer value * 250 us after the threshold
  kRetry = 7,        // the user will answer the next question with Retry
  kCancel = 8,       // ... with Cancel (also the answer when none is queued)
  kAnswerDelay = 9,  // span: the user takes this long to answer
  kOpenFail = 10,    // the next open of the port fails
  kVanish = 11,      // the device disappears: the port closes, opens fail until kReplug
  kReplug = 12,      // the device is back
  kClose = 13,       // the user closes the transfer
  kOpCount = 14,
};

// Packet kinds for kStrayAfter, kExtra and byte 2: handshake, identify, acknowledge, read
// request, write packet (the operand is taken modulo 5).
inline constexpr std::uint8_t kPacketKinds[] = {0x02, 0x4D, 0x06, 0x52, 0x57};

inline constexpr std::size_t kHeaderLength = 35;
inline constexpr int kMaxEvents = 4000;  // keeps every input bounded in time

// A span operand: 0..63 in 0.1 ms steps, 64..127 in 1 ms steps, 128..191 in 20 ms steps,
// 192..255 in 100 ms steps (microseconds).
std::int64_t SpanOf(std::uint8_t value);

// An invariant was broken. The message says which, and at which event.
class Violation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What a case came to, for tests of the corpus itself.
struct CaseOutcome {
  std::string outcome;     // "Ok", "Cancelled", "PortFailure", "Closed": the transfer asked for
  std::string reason;      // PortFailure only
  std::string lostReason;  // PortFailure only
  std::string readBack;    // a write that ended Ok: the verifying read's outcome
  bool verified = false;   // that read-back holds what the write asked for
  int questions = 0;
  std::vector<Bytes> sent;      // every packet the tool sent
  std::vector<Bytes> radioGot;  // every packet the radio framed
  Bytes resultBlock;            // the result's block
  Bytes radioBlock;             // the radio's 0xF80..0xF8F afterwards
};

// Runs one case; throws Violation when an invariant breaks.
CaseOutcome RunTransferCase(std::span<const std::uint8_t> input);

}  // namespace pemaro::fuzz
