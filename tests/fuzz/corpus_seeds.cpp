#include "corpus_seeds.h"

#include <initializer_list>
#include <optional>

namespace pemaro::fuzz {
namespace {

enum class RadioFault : std::uint8_t { None = 0, WrongHandshake = 4, RefusesBlock = 5, Silent = 6, Noise = 7 };

struct Header {
  bool reading = false;
  bool withMark = false;
  bool firstOpenFails = false;
  RadioFault fault = RadioFault::None;
  std::uint8_t formatCode = 3;
  bool otherReadHeader = false;  // the radio's read reply carries address 00 00 and length 00
  std::optional<std::uint8_t> lostByteKind = std::nullopt;  // the line loses a byte of the first answer to this kind
  std::uint8_t lostByteIndex = 0;                           // ... the byte at this index
};

// Kinds for kStrayAfter and kExtra: indices into kPacketKinds.
constexpr std::uint8_t kHandshakeKind = 0, kIdentifyKind = 1, kAckKind = 2, kWriteKind = 4;

// Span operands (see SpanOf).
constexpr std::uint8_t kHalfByteTime = 5;  // 0.5 ms
constexpr std::uint8_t k2_5ms = 25;
constexpr std::uint8_t k4_6ms = 46;
constexpr std::uint8_t k12ms = 76;
constexpr std::uint8_t k14ms = 78;
constexpr std::uint8_t k5ms = 69;
constexpr std::uint8_t k200ms = 138;
constexpr std::uint8_t k1s = 202;
constexpr std::uint8_t k6s = 252;

// Writes a case in the harness's input format, one call per event.
class Script {
 public:
  explicit Script(const Header& h) {
    bytes_.push_back(static_cast<std::uint8_t>((h.reading ? 1 : 0) | (h.withMark ? 2 : 0) | (h.firstOpenFails ? 4 : 0) |
                                               static_cast<std::uint8_t>(h.fault) << 3 | (h.lostByteKind ? 0x40 : 0)));
    bytes_.push_back(h.formatCode);
    bytes_.push_back(
        static_cast<std::uint8_t>((h.otherReadHeader ? 8 : 0) | h.lostByteKind.value_or(0) | h.lostByteIndex << 4));
    bytes_.insert(bytes_.end(), kRequest.begin(), kRequest.end());
    bytes_.insert(bytes_.end(), kRadioBand.begin(), kRadioBand.end());
  }
  Script& Wait(std::uint8_t span) { return Op(kWait, {span}); }
  Script& Stray(const Bytes& bytes) { return Op(kStray, {static_cast<std::uint8_t>(bytes.size())}).Append(bytes); }
  Script& StrayAfter(std::uint8_t kind, std::uint8_t span, const Bytes& bytes) {
    return Op(kStrayAfter, {kind, span, static_cast<std::uint8_t>(bytes.size())}).Append(bytes);
  }
  Script& Extra(std::uint8_t kind, const Bytes& bytes) {
    return Op(kExtra, {kind, static_cast<std::uint8_t>(bytes.size())}).Append(bytes);
  }
  Script& Garble(std::uint8_t mode) { return Op(kGarble, {mode}); }
  Script& RadioDelay(std::uint8_t span) { return Op(kRadioDelay, {span}); }
  Script& Latency(std::uint8_t quarterMs) { return Op(kLatency, {quarterMs}); }
  Script& Retry() { return Op(kRetry); }
  Script& Cancel() { return Op(kCancel); }
  Script& OpenFails() { return Op(kOpenFail); }
  Script& Vanish() { return Op(kVanish); }
  Script& Replug() { return Op(kReplug); }
  Script& Close() { return Op(kClose); }
  Bytes Done() const { return bytes_; }

  // What a write asks for (KB with its mark) and what the radio holds (KA), in the header.
  static constexpr std::array<std::uint8_t, 16> kRequest{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54, 0xA1,
                                                         0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
  static constexpr std::array<std::uint8_t, 16> kRadioBand{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x00, 0x01,
                                                           0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

 private:
  Script& Op(Op op, std::initializer_list<std::uint8_t> operands = {}) {
    bytes_.push_back(op);
    bytes_.insert(bytes_.end(), operands);
    return *this;
  }
  Script& Append(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes bytes_;
};

Header Read() { return Header{.reading = true}; }
Header Write(bool withMark = true, std::uint8_t formatCode = 3) {
  return Header{.withMark = withMark, .formatCode = formatCode};
}
Header With(Header h, RadioFault fault) {
  h.fault = fault;
  return h;
}
Header WithOtherReadHeader(Header h) {
  h.otherReadHeader = true;
  return h;
}
Header LosingByte(Header h, std::uint8_t kind, std::uint8_t index) {
  h.lostByteKind = kind;
  h.lostByteIndex = index;
  return h;
}

}  // namespace

const std::array<std::uint8_t, 16>& SeedRequestBlock() { return Script::kRequest; }
const std::array<std::uint8_t, 16>& SeedRadioBlock() { return Script::kRadioBand; }

std::vector<Seed> Seeds() {
  Header openFails = Read();
  openFails.firstOpenFails = true;
  return {
      {"good_read", Script(Read()).Wait(k200ms).Done()},
      {"good_write_7", Script(Write()).Wait(k200ms).Done()},
      {"good_write_6", Script(Write(false)).Wait(k200ms).Done()},
      {"good_write_3", Script(Write(true, 0)).Wait(k200ms).Done()},
      {"silent_radio", Script(With(Read(), RadioFault::Silent)).Cancel().Wait(k6s).Wait(k6s).Wait(k1s).Done()},
      {"refused_write", Script(With(Write(), RadioFault::RefusesBlock)).Cancel().Wait(k1s).Done()},
      {"refused_read_retry",
       Script(With(Read(), RadioFault::RefusesBlock)).Retry().Cancel().Wait(k1s).Wait(k1s).Done()},
      {"wrong_handshake", Script(With(Write(), RadioFault::WrongHandshake)).Cancel().Wait(k6s).Wait(k6s).Done()},
      {"slow_radio", Script(Read()).RadioDelay(k1s + 3).Cancel().Wait(k6s).Wait(k6s).Done()},
      {"open_fails", Script(openFails).Wait(k200ms).Done()},
      {"port_vanishes", Script(Write()).Vanish().Wait(k1s).Wait(k1s).Done()},
      {"vanish_then_back", Script(Write()).Vanish().Wait(k200ms).Replug().Wait(k1s).Wait(k1s).Done()},
      {"vanish_then_busy", Script(Write()).Vanish().Replug().OpenFails().Wait(k1s).Wait(k1s).Done()},
      {"close_mid_transfer", Script(Write()).Wait(k5ms).Close().Wait(k200ms).Done()},
      {"extra_acks_then_refused", Script(With(Write(), RadioFault::RefusesBlock))
                                      .Extra(kAckKind, {0x06, 0x06, 0x06})
                                      .Retry()
                                      .Cancel()
                                      .Wait(k1s)
                                      .Wait(k1s)
                                      .Done()},
      {"extra_acks_in_one_buffer",
       Script(Write()).Latency(20).Extra(kIdentifyKind, {0x06, 0x06, 0x06}).Wait(k200ms).Done()},
      {"stray_before_write_echo", Script(Write()).StrayAfter(kAckKind, kHalfByteTime, {0x06}).Retry().Wait(k1s).Done()},
      {"stray_5ms_after_handshake", Script(Write()).StrayAfter(kHandshakeKind, k5ms, {0x06}).Retry().Wait(k1s).Done()},
      {"stray_after_write_ack",
       Script(Write()).StrayAfter(kWriteKind, kHalfByteTime, {0x06, 0x15}).Retry().Wait(k1s).Done()},
      // A stray byte between the identify packet's echo and its reply: the format code would be
      // read one byte off, and a format-3 radio given a 3-byte write.
      {"stray_inside_identify_reply", Script(Write()).StrayAfter(kHandshakeKind, k2_5ms, {0x11}).Wait(k200ms).Done()},
      // A stray acknowledge right behind the write packet's echo, the radio's refusal behind it, both
      // in one buffer by the time the host reads.
      {"stray_ack_then_refusal",
       Script(With(Write(), RadioFault::RefusesBlock)).Latency(8).StrayAfter(kAckKind, k14ms, {0x06}).Wait(k1s).Done()},
      // A stray acknowledge in front of the acknowledge's echo, and a slow radio: its own answer to
      // the acknowledge comes where the write's belongs, its refusal of the write only after the
      // port closed. Nothing on the line tells; the read-back does.
      {"stray_ack_before_ack_echo_slow_radio", Script(With(Write(), RadioFault::RefusesBlock))
                                                   .RadioDelay(k12ms)
                                                   .StrayAfter(kIdentifyKind, kHalfByteTime, {0x06})
                                                   .Wait(k1s)
                                                   .Wait(k1s)
                                                   .Done()},
      // A radio whose read reply names another address and length, one stray "W" in front of it.
      {"stray_w_before_read_reply_of_its_own_header",
       Script(WithOtherReadHeader(Read())).StrayAfter(kAckKind, k4_6ms, {0x57}).Retry().Wait(k1s).Done()},
      // The line loses R0 of the identify reply and a stray 0x00 comes right behind it: the reply
      // arrives whole in length with the format code moved, nothing on the line tells, and a
      // 3-byte write goes to a radio that takes 7. Only the read-back finds it out.
      {"identify_reply_byte_swapped_by_the_line",
       Script(LosingByte(Write(), kIdentifyKind, 0)).StrayAfter(kIdentifyKind, kHalfByteTime, {0x00}).Wait(k1s).Done()},
      {"garbled_echo", Script(Read()).Garble(2).Wait(k1s).Wait(k1s).Done()},
      {"noise_now", Script(Read()).Wait(10).Stray({0x06, 0x06}).Retry().Wait(k1s).Wait(k1s).Done()},
  };
}

}  // namespace pemaro::fuzz
