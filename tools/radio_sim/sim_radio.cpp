#include "sim_radio.h"

#include <algorithm>
#include <stdexcept>

namespace pemaro::sim {
namespace {

constexpr std::uint8_t kHandshakeStart = 0x02;
constexpr std::size_t kHandshakeLength = 7;
constexpr std::uint8_t kIdentify = 'M';
constexpr std::uint8_t kEnd = 'E';
constexpr std::uint8_t kRead = 'R';
constexpr std::uint8_t kWrite = 'W';
constexpr std::uint8_t kRowLength = 0x10;

// Same length as the handshake, because 0x02 takes the place of the word's first letter there.
bool IsServiceWord(const std::string& word) {
  return word.size() == kHandshakeLength &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

BandBlock BandBlockFor(const EditionPreset& edition, bool withMark) {
  BandBlock block{};
  std::copy(edition.bytes.begin(), edition.bytes.end(), block.begin());
  // Written after the preset's bytes so that the mark wins at its offset.
  if (withMark && edition.mark) block[kEditionMarkOffset] = *edition.mark;
  return block;
}

std::uint8_t Garbled(Garble garble, std::uint8_t byte) {
  switch (garble) {
    case Garble::None: return byte;
    case Garble::AllOnes: return 0xFF;
    case Garble::AllZeros: return 0x00;
    case Garble::Shifted: return static_cast<std::uint8_t>(byte << 1);
  }
  return byte;
}

SimRadio::SimRadio(SimConfig config) : config_(std::move(config)) {
  if (!IsServiceWord(config_.serviceModeWord)) throw std::invalid_argument("service-mode word must be 7 letters A-Z");
  // Some of these are later cast to std::size_t, where a negative value would turn into a huge
  // one.
  if (config_.noiseBytes < 0 || config_.noisyReplies < 0 || config_.hangUpAfter < 0 || config_.hangUpGraceMs < 0 ||
      config_.replyDelayMs < 0 || config_.splitBytes < 0 || config_.splitGapMs < 0 || config_.quietResyncMs < 0 ||
      config_.dropIndex < 0)
    throw std::invalid_argument("counts and times must not be negative");
  SetBandBlock(config_.bandBlock);
}

void SimRadio::SetBandBlock(const BandBlock& block) {
  std::copy(block.begin(), block.end(), memory_.begin() + kBandBlockStart);
}

// Needs a non-empty frame_. No value means that no packet starts with this byte in the present
// mode. The answer for a write grows as bytes arrive.
std::optional<std::size_t> SimRadio::ExpectedLength() const {
  const std::uint8_t first = frame_.front();
  if (!serviceMode_) {
    if (first == kHandshakeStart) return kHandshakeLength;
    return std::nullopt;
  }
  switch (first) {
    case kHandshakeStart: return kHandshakeLength;
    case kIdentify: return 2;
    case kAck:
    case kEnd: return 1;
    case kRead: return 4;
    case kWrite: {
      // The data length is the fourth byte: 57 0F 80 10 gives 4 until it is in, then 4 + 16 = 20.
      if (frame_.size() < 4) return 4;
      const std::size_t n = frame_[3];
      if (n == 0 || n > kRowLength) return 4;  // no data follows a bad length
      return 4 + n;
    }
    default: return std::nullopt;
  }
}

ByteResult SimRadio::OnByte(std::uint8_t byte) {
  ByteResult result;
  if (hungUp_) return result;
  if (config_.echo) {
    const Garble echoGarble = config_.garble == Garble::None ? Garble::Shifted : config_.garble;
    result.echo = config_.garbleEcho ? Garbled(echoGarble, byte) : byte;
  }

  frame_.push_back(byte);
  raw_.push_back(byte);
  // A handshake is checked byte by byte; at the first byte off the word, framing restarts at the
  // next 0x02 taken so far, so a stray 0x02 cannot swallow the real handshake behind it.
  while (!frame_.empty() && frame_.front() == kHandshakeStart && !IsHandshakePrefix()) {
    const auto next = std::find(frame_.begin() + 1, frame_.end(), kHandshakeStart);
    dropped_ += static_cast<std::size_t>(next - frame_.begin());
    frame_.erase(frame_.begin(), next);
  }
  if (frame_.empty()) return result;
  const auto length = ExpectedLength();
  if (!length) {
    frame_.clear();
    ++dropped_;
    return result;
  }
  if (frame_.size() < *length) return result;

  std::vector<std::uint8_t> packet;
  packet.swap(frame_);
  received_.push_back(packet);
  std::vector<std::uint8_t> reply = config_.silent ? std::vector<std::uint8_t>{} : Answer(packet);
  ++packetsSinceConnect_;
  if (config_.hangUpAfter > 0 && packetsSinceConnect_ >= config_.hangUpAfter) hungUp_ = true;

  if (!reply.empty()) {
    const bool kind = !config_.noiseInReplyTo || *config_.noiseInReplyTo == packet.front();
    const bool noisy = kind && (config_.noisyReplies == 0 || repliesSent_ < config_.noisyReplies);
    if (kind) ++repliesSent_;
    for (int i = 0; noisy && i < config_.noiseBytes; ++i)
      result.reply.push_back(static_cast<std::uint8_t>(0xF0 | (i & 0x0F)));
    result.reply.insert(result.reply.end(), reply.begin(), reply.end());
    if (!byteDropped_ && config_.dropByteInReplyTo == packet.front() &&
        static_cast<std::size_t>(config_.dropIndex) < result.reply.size()) {
      result.reply.erase(result.reply.begin() + config_.dropIndex);
      byteDropped_ = true;
    }
    for (std::uint8_t& b : result.reply) b = Garbled(config_.garble, b);
  }
  return result;
}

std::vector<std::uint8_t> SimRadio::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : bytes) {
    ByteResult r = OnByte(b);
    if (r.echo) out.push_back(*r.echo);
    out.insert(out.end(), r.reply.begin(), r.reply.end());
  }
  return out;
}

void SimRadio::DropPartial() {
  dropped_ += frame_.size();
  frame_.clear();
}

void SimRadio::Reconnect() {
  DropPartial();
  hungUp_ = false;
  packetsSinceConnect_ = 0;
}

bool SimRadio::IsHandshakePrefix() const {
  const auto expected = Handshake();
  // The size test comes first because std::equal reads as many expected bytes as the frame has.
  return frame_.size() <= expected.size() && std::equal(frame_.begin(), frame_.end(), expected.begin());
}

// The default KESTRAL gives 0x02 followed by ESTRAL.
std::vector<std::uint8_t> SimRadio::Handshake() const {
  std::vector<std::uint8_t> h{kHandshakeStart};
  for (std::size_t i = 1; i < kHandshakeLength; ++i) h.push_back(static_cast<std::uint8_t>(config_.serviceModeWord[i]));
  return h;
}

std::vector<std::uint8_t> SimRadio::Answer(const std::vector<std::uint8_t>& packet) {
  switch (packet[0]) {
    case kHandshakeStart:  // framing let only the right word through
      if (config_.wrongHandshake) return {kNak};
      serviceMode_ = true;
      return {kAck};
    case kIdentify: {
      if (packet[1] != kHandshakeStart) return {};
      const auto& o = config_.identifyOther;
      return {o[0], config_.formatCode, o[1], o[2], o[3], o[4], o[5]};
    }
    case kAck: return {kAck};
    case kEnd: serviceMode_ = false; return {};
    case kRead: {
      const std::size_t address = static_cast<std::size_t>(packet[1]) << 8 | packet[2];
      if (packet[3] != kRowLength || address + kRowLength > kImageSize) return {};
      std::vector<std::uint8_t> reply{config_.wrongBlockReply ? kNak : kWrite, packet[1], packet[2], kRowLength};
      if (config_.readReplyHeader)
        std::copy(config_.readReplyHeader->begin(), config_.readReplyHeader->end(), reply.begin() + 1);
      reply.insert(reply.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address),
                   memory_.begin() + static_cast<std::ptrdiff_t>(address + kRowLength));
      if (readReplies_ < config_.readDataXor.size()) reply[4] ^= config_.readDataXor[readReplies_];
      ++readReplies_;
      return reply;
    }
    case kWrite: {
      if (packet.size() == 4) return {};  // bad length, no data was taken
      const std::size_t address = static_cast<std::size_t>(packet[1]) << 8 | packet[2];
      const std::size_t n = packet[3];
      if (address + n > kImageSize) return {};
      if (config_.wrongBlockReply) return {kNak};  // refused: nothing stored
      if (config_.forgetWrites) return {kAck};     // acknowledged, and nothing stored
      std::copy(packet.begin() + 4, packet.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
      if (config_.unansweredWrites) return {};
      return {config_.writeAnswer.value_or(kAck)};
    }
    default: return {};
  }
}

}  // namespace pemaro::sim
