#include "corpus_seeds.h"

#include <initializer_list>

namespace pemaro::fuzz {
namespace {

// Writes a case in the harness's input format, one call per event.
class Script {
 public:
  Script(bool reading, bool writeModelMark, const Bytes& band, bool openFails = false) {
    bytes_.push_back(static_cast<std::uint8_t>((reading ? 1 : 0) | (writeModelMark ? 2 : 0) | (openFails ? 4 : 0)));
    for (std::size_t i = 0; i < kHeaderLength - 1; ++i) bytes_.push_back(i < band.size() ? band[i] : 0);
  }
  Script& Handshake() { return Op(kGood); }
  Script& Identify(std::uint8_t formatCode) { return Op(kGood, {formatCode}); }
  Script& Ack(bool answerW = false) { return Op(kGood, {static_cast<std::uint8_t>(answerW ? 1 : 0)}); }
  Script& Block(const Bytes& data) {
    Op(kGood);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  Script& WriteAck() { return Op(kGood); }
  Script& Raw(const Bytes& data) {
    Op(kBytes, {static_cast<std::uint8_t>(data.size())});
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  Script& Ticks(int count) {
    for (int i = 0; i < count; ++i) Op(kTick);
    return *this;
  }
  Script& Retry() { return Op(kRetry); }
  Script& Cancel() { return Op(kCancel); }
  Script& OpenFails() { return Op(kOpenFail); }
  Script& Vanish() { return Op(kVanish); }
  Script& Replug() { return Op(kReplug); }
  Script& Opening(std::uint8_t formatCode) { return Handshake().Identify(formatCode).Ack(); }
  Bytes Done() const { return bytes_; }

 private:
  Script& Op(Op op, std::initializer_list<std::uint8_t> operands = {}) {
    bytes_.push_back(op);
    bytes_.insert(bytes_.end(), operands);
    return *this;
  }
  Bytes bytes_;
};

const Bytes kBandKbMarked{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x45, 0x01,
                        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

}  // namespace

std::vector<Seed> Seeds() {
  // A read request answered with a wrong mark after its echo: 4 echo bytes are already on the
  // line, the 20 bytes here are the reply.
  Bytes wrongReply{0x15, 0x0F, 0x80, 0x10};
  wrongReply.insert(wrongReply.end(), kRadioBlock.begin(), kRadioBlock.end());

  return {
      {"good_read", Script(true, false, kBandKbMarked).Opening(3).Block(kRadioBlock).Ticks(1).Done()},
      {"good_read_ack_w", Script(true, false, kBandKbMarked).Handshake().Identify(0).Ack(true).Block(Bytes(16, 0xFF)).Ticks(1).Done()},
      {"good_write_7", Script(false, true, kBandKbMarked).Opening(3).WriteAck().Ticks(1).Done()},
      {"good_write_6", Script(false, false, kBandKbMarked).Opening(3).WriteAck().Ticks(1).Done()},
      {"good_write_3", Script(false, true, kBandKbMarked).Opening(0).WriteAck().Ticks(1).Done()},
      {"silent_radio", Script(true, false, kBandKbMarked).Cancel().Ticks(12).Done()},
      {"silent_radio_retry", Script(false, false, kBandKbMarked).Retry().Ticks(11).Opening(3).WriteAck().Ticks(1).Done()},
      {"wrong_block_reply", Script(true, false, kBandKbMarked).Cancel().Opening(3).Raw(wrongReply).Ticks(1).Done()},
      {"wrong_block_then_retry",
       Script(true, false, kBandKbMarked).Retry().Opening(3).Raw(wrongReply).Opening(3).Block(kRadioBlock).Ticks(1).Done()},
      {"cancel_unanswered_request", Script(true, false, kBandKbMarked).Cancel().Opening(3).Ticks(2).Done()},
      {"cancel_write", Script(false, true, kBandKbMarked).Cancel().Opening(3).Raw({0x15}).Ticks(1).Done()},
      {"open_fails", Script(true, false, kBandKbMarked, true).Ticks(1).Done()},
      {"vanish_then_busy", Script(false, false, kBandKbMarked).Handshake().Vanish().Replug().OpenFails().Ticks(2).Done()},
      {"port_vanishes", Script(false, false, kBandKbMarked).Handshake().Vanish().Ticks(2).Done()},
  };
}

}  // namespace pemaro::fuzz
