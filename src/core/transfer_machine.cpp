#include "transfer_machine.h"

#include <algorithm>
#include <utility>

#include "band_codec.h"

namespace pemaro {
namespace {

constexpr std::uint8_t kAck = kAcknowledgeByte;
constexpr std::uint8_t kBlockMark = 0x57;     // "W": a write packet, and the radio's read reply
constexpr std::uint8_t kReadMark = 0x52;      // "R"
constexpr std::uint8_t kEndMark = 0x45;       // "E"
constexpr std::uint8_t kIdentifyMark = 0x4D;  // "M"

constexpr int kHandshakeReplyLength = 1;
constexpr int kAckReplyLength = 1;
constexpr std::size_t kReadReplyHeader = 4;  // "W", address high, address low, length
constexpr int kReadReplyLength = kReadReplyHeader + kBandBlockLength;

constexpr std::size_t kEndEchoPatience = 2;  // stray bytes in front of the end packet's echo waited past

constexpr std::uint8_t kBlockHigh = kBandBlockStart >> 8;
constexpr std::uint8_t kBlockLow = kBandBlockStart & 0xFF;

}  // namespace

Bytes handshakePacket(const ServiceModeWord& serviceModeWord) {
  const std::string_view word = serviceModeWord.text();
  Bytes handshake(word.size());
  handshake[0] = kHandshakeStart;
  std::copy(word.begin() + 1, word.end(), handshake.begin() + 1);  // not the 1st letter
  return handshake;
}

Bytes identifyPacket() { return {kIdentifyMark, 0x02}; }

Bytes endPacket() { return {kEndMark}; }

EchoSeen echoSeenIn(const Bytes& sent, const Bytes& line) {
  if (line.empty()) return EchoSeen::None;
  if (std::search(line.begin(), line.end(), sent.begin(), sent.end()) != line.end()) return EchoSeen::Whole;
  return EchoSeen::Changed;
}

int bytesTaken(std::uint8_t formatCode, bool withEditionMark) {
  if (formatCode != kFormatCodeBothBands) return 3;
  return withEditionMark ? 7 : 6;
}

std::vector<int> differingAddresses(const TransferRequest& request, std::uint8_t formatCode,
                                    const BandBlock& readBack) {
  std::vector<int> differing;
  const int taken = bytesTaken(formatCode, request.withEditionMark);
  for (int i = 0; i < taken; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (request.block[at] != readBack[at]) differing.push_back(kBandBlockStart + i);
  }
  return differing;
}

std::string_view phaseName(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "Idle";
    case Phase::Opening: return "Opening";
    case Phase::Handshake: return "Handshake";
    case Phase::Identify: return "Identify";
    case Phase::Acknowledge: return "Acknowledge";
    case Phase::ReadBlock: return "ReadBlock";
    case Phase::WriteBlock: return "WriteBlock";
    case Phase::Ending: return "Ending";
    case Phase::Asking: return "Asking";
    case Phase::Closing: return "Closing";
    case Phase::Finished: return "Finished";
  }
  return "?";
}

std::string_view failureKindName(TransferFailure::Kind kind) {
  switch (kind) {
    case TransferFailure::Kind::None: return "none";
    case TransferFailure::Kind::Open: return "open";
    case TransferFailure::Kind::NoAnswer: return "no answer";
    case TransferFailure::Kind::WrongReply: return "wrong reply";
    case TransferFailure::Kind::RefusedHandshake: return "refused handshake";
    case TransferFailure::Kind::RefusedWrite: return "refused write";
    case TransferFailure::Kind::GarbledLine: return "garbled line";
    case TransferFailure::Kind::CableLost: return "cable lost";
  }
  return "?";
}

std::string_view echoSeenName(EchoSeen echo) {
  switch (echo) {
    case EchoSeen::NotJudged: return "not judged";
    case EchoSeen::None: return "none";
    case EchoSeen::Whole: return "whole";
    case EchoSeen::Changed: return "changed";
  }
  return "?";
}

LineCase lineCase(const TransferFailure& failure) {
  using Kind = TransferFailure::Kind;
  switch (failure.kind) {
    case Kind::NoAnswer:
      switch (failure.echo) {
        case EchoSeen::None: return LineCase::NoEcho;
        case EchoSeen::Whole: return LineCase::EchoOnly;
        case EchoSeen::Changed: return LineCase::EchoChanged;
        case EchoSeen::NotJudged: break;
      }
      return LineCase::Unknown;
    // Something came back where the answer belongs: the echo alone does not tell a changed echo
    // from stray bytes beside a whole one, so the reply's own words stand.
    case Kind::WrongReply:
    case Kind::GarbledLine:
    case Kind::None:
    case Kind::Open:
    case Kind::RefusedHandshake:
    case Kind::RefusedWrite:
    case Kind::CableLost: break;
  }
  return LineCase::Unknown;
}

std::string_view lineCaseName(LineCase line) {
  switch (line) {
    case LineCase::Unknown: return "";
    case LineCase::NoEcho: return "no-echo";
    case LineCase::EchoOnly: return "echo-only";
    case LineCase::EchoChanged: return "echo-changed";
  }
  return "";
}

std::string_view replyFaultName(ReplyFault fault) {
  switch (fault) {
    case ReplyFault::None: return "none";
    case ReplyFault::NoAnswer: return "no answer";
    case ReplyFault::WrongReply: return "wrong reply";
    case ReplyFault::Refused: return "refused";
    case ReplyFault::Garbled: return "garbled";
  }
  return "?";
}

Actions TransferMachine::start(const TransferRequest& request) {
  Actions out;
  if (phase_ != Phase::Idle) return out;
  request_ = request;
  out.push_back(action::ArmReceive{0});
  beginAttempt(out);
  return out;
}

// The first attempt and every restart: the port is opened when it is not (a vanished device
// closes it), then the handshake goes out on an empty line: whatever was waiting is dropped.
void TransferMachine::beginAttempt(Actions& out) {
  if (!portOpen_) {
    phase_ = Phase::Opening;
    out.push_back(action::OpenPort{});
    return;
  }
  formatCode_.reset();
  out.push_back(action::DropInput{});
  sendAndAwait(out, Phase::Handshake, handshakePacket(serviceModeWord_), kHandshakeReplyLength);
}

Actions TransferMachine::onPortOpened(bool ok, std::string_view reason) {
  Actions out;
  if (phase_ != Phase::Opening) return out;
  if (!ok) {
    result_.reason = std::string(reason);
    result_.lostReason = lostReason_;
    // Reopening a port whose device went away: the lost cable is what failed, not the open.
    if (lostReason_.empty()) failure_ = {TransferFailure::Kind::Open, Phase::Opening, std::string(reason)};
    conclude(out, Outcome::PortFailure);
    return out;
  }
  portOpen_ = true;
  lostReason_.clear();
  if (!started_) {
    started_ = true;
    out.push_back(action::ShowCaption{request_.direction});
  }
  beginAttempt(out);
  return out;
}

void TransferMachine::sendAndAwait(Actions& out, Phase phase, Bytes packet, int replyLength, Bytes writeData) {
  phase_ = phase;
  endEchoed_ = false;
  refusalPending_ = false;
  replyLength_ = replyLength;
  sent_ = std::move(packet);
  received_.clear();
  out.push_back(action::Send{sent_, std::move(writeData)});
  out.push_back(action::ArmReceive{static_cast<int>(sent_.size()) + replyLength});
  out.push_back(action::StartTimer{kReplyTimeout});
}

bool TransferMachine::isAwaitingReply() const {
  switch (phase_) {
    case Phase::Handshake:
    case Phase::Identify:
    case Phase::Acknowledge:
    case Phase::ReadBlock:
    case Phase::WriteBlock:
    case Phase::Ending: return true;
    default: return false;
  }
}

std::span<const std::uint8_t> TransferMachine::answerIn(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() != sent_.size() + static_cast<std::size_t>(replyLength_)) return {};
  if (!std::equal(sent_.begin(), sent_.end(), bytes.begin())) return {};
  return bytes.subspan(sent_.size());
}

std::size_t TransferMachine::stillToCome() const {
  // A one-byte packet (the acknowledge, 0x06) cannot be told from a stray 0x06 in front of it.
  if (sent_.size() < 2) return 0;
  const std::size_t exchange = sent_.size() + static_cast<std::size_t>(replyLength_);
  for (std::size_t shift = 1; shift + sent_.size() <= received_.size(); ++shift) {
    const auto at = received_.begin() + static_cast<std::ptrdiff_t>(shift);
    if (std::equal(sent_.begin(), sent_.end(), at)) {
      return shift + exchange > received_.size() ? shift + exchange - received_.size() : 0;
    }
  }
  return 0;
}

Actions TransferMachine::onReceived(std::span<const std::uint8_t> bytes) {
  Actions out;
  if (!isAwaitingReply()) return out;  // nothing awaited: the bytes are dropped
  out.push_back(action::StopTimer{});
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  noteAnswerSeen();
  if (closeRequested_) {
    // The rest of a shifted exchange is let in too, so that nothing of it follows the end packet.
    if (const std::size_t missing = refusalPending_ ? 0 : stillToCome(); missing > 0) {
      out.push_back(action::ArmReceive{static_cast<int>(missing)});
      out.push_back(action::StartTimer{kReplyTimeout});
      return out;
    }
    finishClosed(out);
    return out;
  }
  if (refusalPending_) {
    // A byte behind the refusal: the refusal may have been a stray standing where the radio's
    // answer belongs. What the radio did with a write is unknown; a handshake starts over.
    refusalPending_ = false;
    if (phase_ == Phase::Handshake) {
      fail(out, Failure::Counted, handshakeFault());
    } else {
      fail(out, Failure::BlockPhase, ReplyFault::WrongReply);
    }
    return out;
  }
  if (phase_ == Phase::Ending) {
    onEndEcho(out);
    return out;
  }
  const std::span<const std::uint8_t> answer = answerIn(received_);
  if (answer.empty()) {
    if (const std::size_t missing = stillToCome(); missing > 0) {
      out.push_back(action::ArmReceive{static_cast<int>(missing)});
      out.push_back(action::StartTimer{kReplyTimeout});
      return out;
    }
    fail(out, failureOfWrongReply(), phase_ == Phase::Handshake ? handshakeFault() : ReplyFault::WrongReply);
    return out;
  }
  switch (phase_) {
    case Phase::Handshake: onHandshakeReply(out, answer); break;
    case Phase::Identify: onIdentifyReply(out, answer); break;
    case Phase::Acknowledge: onAcknowledgeReply(out, answer); break;
    default: onBlockReply(out, answer); break;
  }
  return out;
}

// A wrong handshake or identify exchange restarts silently; so does an acknowledge exchange with
// bytes in front of its echo, since those are the identify reply's own tail: the reply was
// shifted, and its format code taken from the wrong byte. Anything else in the block phase asks.
TransferMachine::Failure TransferMachine::failureOfWrongReply() const {
  if (phase_ == Phase::Handshake || phase_ == Phase::Identify) return Failure::Counted;
  if (phase_ == Phase::Acknowledge && !received_.empty() && received_.front() != sent_.front()) return Failure::Counted;
  return Failure::BlockPhase;
}

// Garbled only where the bytes themselves were changed, not merely joined by others: a stray
// byte in front of the acknowledge stays a wrong reply, a radio's 0x15 a refusal.
ReplyFault TransferMachine::handshakeFault() const {
  if (received_.empty()) return ReplyFault::NoAnswer;
  const bool echoed = received_.size() >= sent_.size() && std::equal(sent_.begin(), sent_.end(), received_.begin());
  const std::span<const std::uint8_t> behind =
      echoed ? std::span(received_).subspan(sent_.size()) : std::span<const std::uint8_t>(received_);
  // Without its echo, only a run as long as the echo is taken for a line held at one level.
  if (!behind.empty() && (echoed || received_.size() >= sent_.size())) {
    const auto all = [&](std::uint8_t level) {
      return std::all_of(behind.begin(), behind.end(), [level](std::uint8_t b) { return b == level; });
    };
    if (all(0xFF) || all(0x00)) return ReplyFault::Garbled;
  }
  if (echoed && behind.size() == static_cast<std::size_t>(kHandshakeReplyLength)) {
    if (behind[0] == kRefusalByte) return ReplyFault::Refused;
    if (behind[0] != kAck) return ReplyFault::Garbled;
  }
  return ReplyFault::WrongReply;
}

EchoSeen TransferMachine::echoSeen() const {
  Bytes line = received_;
  line.insert(line.end(), unreported_.begin(), unreported_.end());
  return echoSeenIn(sent_, line);
}

ReplyFault TransferMachine::otherFault() const {
  return received_.empty() ? ReplyFault::NoAnswer : ReplyFault::WrongReply;
}

void TransferMachine::onHandshakeReply(Actions& out, std::span<const std::uint8_t> answer) {
  if (answer[0] != kAck) {
    // Counted either way; waiting a moment keeps a late acknowledge out of the next attempt, and
    // tells a refusal (quiet behind it) from a stray byte (its acknowledge behind it).
    refusalPending_ = true;
    out.push_back(action::ArmReceive{1});
    out.push_back(action::StartTimer{kRefusalQuiet});
    return;
  }
  sendAndAwait(out, Phase::Identify, identifyPacket(), kIdentifyReplyLength);
}

void TransferMachine::onIdentifyReply(Actions& out, std::span<const std::uint8_t> answer) {
  // Only the format code means anything: 3 is a radio that takes both bands in one packet. A
  // byte behind the reply would show that it was shifted; it comes in front of the
  // acknowledge's echo, which is judged before the block packet goes out.
  formatCode_ = answer[kFormatCodeAt];
  blockLength_ = bytesTaken(*formatCode_, request_.withEditionMark);
  sendAndAwait(out, Phase::Acknowledge, {kAck}, kAckReplyLength);
}

void TransferMachine::onAcknowledgeReply(Actions& out, std::span<const std::uint8_t> answer) {
  const bool reading = request_.direction == Direction::Read;
  if (answer[0] != kAck && !(reading && answer[0] == kBlockMark)) {
    fail(out, Failure::BlockPhase, ReplyFault::WrongReply);
    return;
  }
  out.push_back(action::ShowProgress{0.0});
  if (reading) {
    sendAndAwait(out, Phase::ReadBlock, {kReadMark, kBlockHigh, kBlockLow, kBandBlockLength}, kReadReplyLength);
    retryCount_ = kSilentRestarts;  // a block that does not come asks at the first time-out
    return;
  }
  Bytes packet{kBlockMark, kBlockHigh, kBlockLow, static_cast<std::uint8_t>(blockLength_)};
  packet.insert(packet.end(), request_.block.begin(), request_.block.begin() + blockLength_);
  result_.written.assign(packet.begin() + kWritePacketHeader, packet.end());
  if (result_.writeFate == WriteFate::Unknown) unsettledWriteSent_ = true;
  result_.writeFate = WriteFate::Unknown;  // until the radio's answer is judged
  sendAndAwait(out, Phase::WriteBlock, std::move(packet), kAckReplyLength, result_.written);
}

namespace {

// A read reply whose header stands one or more bytes late: a stray byte came between the echo
// and the radio's answer, and the block taken at its place would be the radio's shifted one.
// The radio's own address and length may differ from the request's, so only a reply mark
// followed by the request's address, not in its place but a few bytes later, gives the shift
// away. The length byte is left out: a radio that names another length behind a stray byte would
// otherwise pass, its reply one byte short making up for the stray.
bool isShiftedReadReply(std::span<const std::uint8_t> answer, const Bytes& request) {
  const auto header = std::span(request).subspan(1, 2);  // address high, low
  const auto at = [&](std::size_t k) {
    return std::equal(header.begin(), header.end(), answer.begin() + static_cast<std::ptrdiff_t>(k));
  };
  if (at(1)) return false;
  for (std::size_t mark = 1; mark <= 4 && mark + 1 + header.size() <= answer.size(); ++mark) {
    if ((answer[mark] == kBlockMark || answer[mark] == kAck) && at(mark + 1)) return true;
  }
  return false;
}

}  // namespace

void TransferMachine::onBlockReply(Actions& out, std::span<const std::uint8_t> answer) {
  // A read reply starts "W"; a bare 0x06 there has always been taken as well.
  const bool reading = phase_ == Phase::ReadBlock;
  if ((answer[0] != kAck && !(reading && answer[0] == kBlockMark)) || (reading && isShiftedReadReply(answer, sent_))) {
    if (!reading && answer[0] == kRefusalByte) {
      // The exchange was exact and its one answer byte is the refusal: the radio said no, if the
      // line stays quiet behind it for a moment. The question waits that long.
      refusalPending_ = true;
      out.push_back(action::ArmReceive{1});
      out.push_back(action::StartTimer{kEndQuiet});
      return;
    }
    // Any other byte in the answer's place is the line changing what the radio sent (0x06
    // shifted a bit, a line held at one level): the radio may have stored the block, so the
    // write's fate stays unknown.
    fail(out, Failure::BlockPhase, reading ? ReplyFault::WrongReply : ReplyFault::Garbled);
    return;
  }
  out.push_back(action::ShowProgress{1.0});
  if (reading) std::copy_n(answer.begin() + kReadReplyHeader, kBandBlockLength, result_.block.begin());
  // The radio answers the end packet with nothing; its echo alone must follow. A byte in front
  // of it belongs behind the answer just taken, which is then not the radio's alone.
  sendAndAwait(out, Phase::Ending, endPacket(), 0);
}

void TransferMachine::onEndEcho(Actions& out) {
  if (received_.size() == 1 && received_.front() == kEndMark && !endEchoed_) {
    // The echo, alone so far: the line must now stay quiet for a moment.
    endEchoed_ = true;
    out.push_back(action::ArmReceive{1});
    out.push_back(action::StartTimer{kEndQuiet});
    return;
  }
  // Something else came first: wait a few bytes for the echo, so the restart does not cross it.
  // Anything behind an echo already taken is decided at once.
  if (!endEchoed_ && received_.back() != kEndMark && received_.size() <= kEndEchoPatience) {
    out.push_back(action::ArmReceive{1});
    out.push_back(action::StartTimer{kReplyTimeout});
    return;
  }
  endEchoed_ = false;
  result_.block = {};
  fail(out, Failure::BlockPhase, ReplyFault::WrongReply);
}

// A counted failure (a time-out, a wrong reply to the handshake or the identify) restarts
// silently up to ten times, then asks; a wrong reply in the block phase asks at once.
void TransferMachine::fail(Actions& out, Failure failure, ReplyFault fault) {
  lastFault_ = fault;
  failure_ = failureOf(fault);
  if (failure_.kind != TransferFailure::Kind::CableLost) failure_.echo = echoSeen();
  if (failure == Failure::Counted) {
    if (++retryCount_ <= kSilentRestarts) {
      out.push_back(action::Restart{failure_, retryCount_});
      beginAttempt(out);
      return;
    }
    retryCount_ = 0;
  }
  phase_ = Phase::Asking;
  out.push_back(action::ArmReceive{0});  // nothing piles up while the user decides
  out.push_back(action::Ask{Question::Retry, failure_});
}

// A device gone away is what failed, whatever the silence after it looked like on the line.
TransferFailure TransferMachine::failureOf(ReplyFault fault) const {
  using Kind = TransferFailure::Kind;
  if (!lostReason_.empty()) return {Kind::CableLost, phase_, lostReason_};
  switch (fault) {
    case ReplyFault::NoAnswer: return {Kind::NoAnswer, phase_, {}};
    case ReplyFault::Refused:
      return {phase_ == Phase::WriteBlock ? Kind::RefusedWrite : Kind::RefusedHandshake, phase_, {}};
    case ReplyFault::Garbled: return {Kind::GarbledLine, phase_, {}};
    case ReplyFault::None:
    case ReplyFault::WrongReply: break;
  }
  return {Kind::WrongReply, phase_, {}};
}

Actions TransferMachine::onAnswer(Answer answer) {
  Actions out;
  if (phase_ != Phase::Asking) return out;
  if (answer == Answer::Retry) {
    retryCount_ = 0;
    beginAttempt(out);
  } else {
    endServiceMode(out);
    closePortIfOpen(out);
    conclude(out, Outcome::Cancelled);
  }
  return out;
}

Actions TransferMachine::onTick(std::span<const std::uint8_t> buffered) {
  Actions out;
  // Evidence only, for the failure this tick may bring: never judged as a reply.
  unreported_.assign(buffered.begin(), buffered.end());
  struct Forget {
    Bytes& bytes;
    ~Forget() { bytes.clear(); }
  } forget{unreported_};
  if (phase_ == Phase::Closing) {
    out.push_back(action::StopTimer{});
    closePortIfOpen(out);
    phase_ = Phase::Finished;
    out.push_back(action::Finish{result_});
    return out;
  }
  if (!isAwaitingReply()) return out;
  noteAnswerSeen();
  if (closeRequested_) {
    finishClosed(out);
    return out;
  }
  out.push_back(action::StopTimer{});
  if (refusalPending_) {
    refusalPending_ = false;
    if (phase_ == Phase::Handshake) {
      fail(out, Failure::Counted, handshakeFault());
      return out;
    }
    result_.writeFate = unsettledWriteSent_ ? WriteFate::Unknown : WriteFate::Refused;
    fail(out, Failure::BlockPhase, ReplyFault::Refused);
    return out;
  }
  if (phase_ == Phase::Ending && endEchoed_) {
    // The echo came alone and nothing followed: nothing can be in doubt any more. The transfer
    // ends at once, without the close tick.
    out.push_back(action::ArmReceive{0});
    closePortIfOpen(out);
    phase_ = Phase::Finished;
    result_.outcome = Outcome::Ok;
    result_.formatCode = formatCode_;
    if (request_.direction == Direction::Write) result_.writeFate = WriteFate::Acknowledged;
    out.push_back(action::Finish{result_});
    return out;
  }
  if (phase_ == Phase::Ending) {
    // The end packet's echo never came: whether more would have followed the answer is unknown.
    result_.block = {};
    fail(out, Failure::BlockPhase, otherFault());
    return out;
  }
  fail(out, Failure::Counted, phase_ == Phase::Handshake ? handshakeFault() : otherFault());
  return out;
}

void TransferMachine::onPortLost(std::string_view reason) {
  portOpen_ = false;
  lostReason_ = std::string(reason);
}

Actions TransferMachine::close() {
  Actions out;
  if (phase_ == Phase::Finished || closeRequested_) return out;
  // The Ending phase's end packet is already out; any other awaited reply is waited for.
  if (isAwaitingReply() && phase_ != Phase::Ending && portOpen_) {
    closeRequested_ = true;
    return out;
  }
  out.push_back(action::StopTimer{});
  if (phase_ == Phase::Asking) endServiceMode(out);
  closePortIfOpen(out);
  if (phase_ != Phase::Closing) {  // a decided transfer keeps its result
    result_.outcome = Outcome::Closed;
    result_.failure = failure_;
    result_.block = {};  // a block taken while its end was still in doubt is no read
  }
  phase_ = Phase::Finished;
  out.push_back(action::Finish{result_});
  return out;
}

Actions TransferMachine::closeAtOnce() {
  Actions out;
  if (phase_ == Phase::Finished) return out;
  if (closeRequested_ || (isAwaitingReply() && phase_ != Phase::Ending)) {
    finishClosed(out);
    return out;
  }
  return close();
}

void TransferMachine::finishClosed(Actions& out) {
  closeRequested_ = false;
  refusalPending_ = false;
  out.push_back(action::StopTimer{});
  endServiceMode(out);
  closePortIfOpen(out);
  result_.outcome = Outcome::Closed;
  result_.failure = failure_;
  result_.block = {};
  phase_ = Phase::Finished;
  out.push_back(action::Finish{result_});
}

void TransferMachine::conclude(Actions& out, Outcome outcome) {
  result_.outcome = outcome;
  result_.failure = failure_;
  result_.portLost = !lostReason_.empty();
  result_.formatCode = formatCode_;
  if (outcome != Outcome::Ok) result_.block = {};
  phase_ = Phase::Closing;
  out.push_back(action::ArmReceive{0});
  out.push_back(action::StartTimer{kCloseDelay});
}

void TransferMachine::noteAnswerSeen() {
  // A radio too late for the reply timer answers in the next exchange, in front of or behind its
  // echo: counting the bytes, not where they stand, keeps that answer in view.
  if (received_.size() + unreported_.size() > sent_.size()) answerSeen_ = true;
}

// Only while the port is open, and not in the Ending phase, whose end packet is already out. A
// line that only ever echoed (no radio, or one that never took a handshake) gets nothing.
void TransferMachine::endServiceMode(Actions& out) {
  if (!portOpen_ || !answerSeen_) return;
  out.push_back(action::ArmReceive{0});
  out.push_back(action::Send{endPacket(), {}});
}

void TransferMachine::closePortIfOpen(Actions& out) {
  if (!portOpen_) return;
  portOpen_ = false;
  out.push_back(action::ClosePort{});
}

}  // namespace pemaro
