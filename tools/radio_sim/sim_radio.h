// A model of the radio's side of the programming line: bytes in, echo and replies out.
// No I/O and no clock, so tests can drive it byte by byte; PtyRadio puts it on a pty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "radio_image.h"

namespace pemaro::sim {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;  // what a faulty radio answers in place of the right byte

// The 16 bytes a radio of this edition carries: its six limit bytes, its edition mark at 0xF86
// when withMark is set and the edition has one, zeros after.
BandBlock BandBlockFor(const EditionPreset& edition, bool withMark = true);

// How the line changes every byte the radio sends (its echo of the tool's bytes stays intact).
enum class Garble {
  None,
  AllOnes,   // every byte arrives as 0xFF: a line held at mark
  AllZeros,  // every byte arrives as 0x00: a line held at space, a break
  Shifted,   // every byte arrives shifted one bit up (0x06 as 0x0C), as at a wrong line speed
};
std::uint8_t Garbled(Garble garble, std::uint8_t byte);

struct SimConfig {
  // Radio
  std::string serviceModeWord = "KESTRAL";  // 7 letters A-Z; the handshake is 0x02 + letters 2..7
  std::uint8_t formatCode = 3;              // R1 of the identify reply
  std::array<std::uint8_t, 6> identifyOther{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // R0, R2..R6
  BandBlock bandBlock = BandBlockFor(kEditions[0]);  // memory 0xF80..0xF8F; the rest is zero
  bool echo = true;                                  // the cable echoes every byte the tool sends
  // A faulty adapter: the echo comes back changed, by `garble` (Shifted when that is None).
  bool garbleEcho = false;
  // The address and length bytes the radio puts in its read reply; the request's when unset.
  std::optional<std::array<std::uint8_t, 3>> readReplyHeader;

  // Faults of the radio
  bool silent = false;                         // frames and records packets, never answers, stores nothing
  bool wrongHandshake = false;                 // right word answered with kNak; stays out of service mode
  bool wrongBlockReply = false;                // read reply starts kNak, not "W"; writes get kNak, not stored
  bool forgetWrites = false;                   // writes are acknowledged but nothing is stored
  bool unansweredWrites = false;               // writes are stored but never acknowledged
  int noiseBytes = 0;                          // garbage bytes after the echo, before every reply ...
  int noisyReplies = 0;                        // ... or, when >0, before this many replies only (a passing disturbance)
  std::optional<std::uint8_t> noiseInReplyTo;  // ... and only before replies to packets starting so
  int hangUpAfter = 0;                         // >0: the line is cut after this many packets (last one answered)
  // A byte lost on the line: the first reply to a packet that starts with this byte loses
  // its byte at dropIndex (after any noise); later replies are whole.
  std::optional<std::uint8_t> dropByteInReplyTo;
  int dropIndex = 0;
  Garble garble = Garble::None;  // what the line does to every reply byte (noise included)
  // Writes are stored, and their acknowledge arrives as this byte (0x0C, 0xFF, 0x00: the line
  // changed it); unset: 0x06.
  std::optional<std::uint8_t> writeAnswer;
  // The data bytes of read replies in the order sent: the first byte of the nth reply's data
  // arrives XOR the nth value here (0: untouched; replies past the list are whole). The memory
  // itself is not changed: a flaky line, not a flaky radio.
  std::vector<std::uint8_t> readDataXor;
  // PtyRadio: wait between the last reply byte and the cut, so the tool can take that reply
  // (closing the master discards input the tool has not read yet).
  int hangUpGraceMs = 200;

  // Faults of the line, applied by PtyRadio only
  int replyDelayMs = 0;     // each reply starts this long after the packet's last byte
  int splitBytes = 0;       // >0: replies go out in pieces of this many bytes ...
  int splitGapMs = 20;      // ... with this pause between pieces
  bool pacing = true;       // echo and reply bytes at 9600 baud 8N1 (about 1.04 ms a byte)
  int quietResyncMs = 100;  // a partial packet is dropped after this long without input
};

// What one received byte causes on the line, in wire order: its echo, then a reply if the
// byte completed a packet.
struct ByteResult {
  std::optional<std::uint8_t> echo;
  std::vector<std::uint8_t> reply;  // includes the noise bytes in front, when configured
};

// Framing. Out of service mode only a 7-byte handshake (first byte 0x02) is framed; every
// other byte is dropped. In service mode the first byte of a packet fixes its length:
//   0x02 handshake (7)   "M" identify (2)   0x06 acknowledge (1)   "E" end (1)
//   "R" hi lo len (4)    "W" hi lo n + n data bytes
// A byte that cannot start a packet is dropped on its own, so framing resumes at the next byte
// that can. A handshake is compared with the word byte by byte: at the first wrong byte it is
// dropped up to the next 0x02 among the bytes taken, so a handshake with the wrong word is never
// framed (nor recorded as a packet) and a stray 0x02 cannot swallow the real handshake after it.
// A framed packet with bad contents ("M" not followed by 0x02, read length
// other than 0x10, write length 0 or above 16, address range past the 4 KiB memory) is consumed
// whole, recorded and not answered; a "W" with a bad length is consumed at its 4-byte header.
// A packet left incomplete is dropped by DropPartial(), which the line runner calls after a quiet
// spell, so a truncated packet cannot swallow the next handshake.
class SimRadio {
 public:
  // Throws std::invalid_argument for a service-mode word that is not 7 letters A-Z or negative
  // counts.
  explicit SimRadio(SimConfig config = {});

  ByteResult OnByte(std::uint8_t byte);
  // Echo and replies of all bytes concatenated in wire order.
  std::vector<std::uint8_t> Feed(std::span<const std::uint8_t> bytes);

  void DropPartial();
  bool HasPartial() const { return !frame_.empty(); }

  // Every framed packet, in the order received (answered or not).
  const std::vector<std::vector<std::uint8_t>>& Received() const { return received_; }
  // Every byte received while on the line, framed or not (the tool's whole output).
  const std::vector<std::uint8_t>& ReceivedBytes() const { return raw_; }
  void ClearReceived() {
    received_.clear();
    raw_.clear();
  }
  std::size_t DroppedBytes() const { return dropped_; }
  // The line has lost the byte dropByteInReplyTo asks for.
  bool ByteLost() const { return byteDropped_; }

  const RadioImage& Memory() const { return memory_; }
  void SetBandBlock(const BandBlock& block);

  bool InServiceMode() const { return serviceMode_; }
  // The hang-up count has been reached: the radio is off the line and ignores every byte.
  bool HungUp() const { return hungUp_; }
  // A new line: clears the hang-up, restarts its count and drops a partial packet.
  void Reconnect();

  const SimConfig& Config() const { return config_; }

 private:
  std::optional<std::size_t> ExpectedLength() const;
  std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& packet);
  std::vector<std::uint8_t> Handshake() const;
  bool IsHandshakePrefix() const;

  SimConfig config_;
  RadioImage memory_{};
  std::vector<std::uint8_t> frame_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::vector<std::uint8_t> raw_;
  std::size_t dropped_ = 0;
  int packetsSinceConnect_ = 0;
  int repliesSent_ = 0;
  std::size_t readReplies_ = 0;
  bool serviceMode_ = false;
  bool hungUp_ = false;
  bool byteDropped_ = false;
};

}  // namespace pemaro::sim
