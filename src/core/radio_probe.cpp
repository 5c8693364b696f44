#include "radio_probe.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace pemaro {

namespace {

constexpr int kHandshakeAnswerLength = 1;

// Where the echo of `sent` starts in `line`: the first place from which the line's bytes are the
// echo, whole or as far as they go. Bytes in front of it came before the echo (the echo of an end
// packet the last probe of this port sent, a byte of noise) and answer nothing asked.
std::optional<std::size_t> echoStart(const Bytes& line, const Bytes& sent) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const std::size_t length = std::min(sent.size(), line.size() - at);
    if (std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(length),
                   line.begin() + static_cast<std::ptrdiff_t>(at)))
      return at;
  }
  return std::nullopt;
}

}  // namespace

std::string_view probeFindingName(ProbeFinding finding) {
  switch (finding) {
    case ProbeFinding::RadioAnswers: return "radio-answers";
    case ProbeFinding::EchoOnly: return "echo-only";
    case ProbeFinding::NoEcho: return "no-echo";
    case ProbeFinding::EchoGarbled: return "echo-garbled";
    case ProbeFinding::Refused: return "refused";
    case ProbeFinding::NotOpened: return "not-opened";
    case ProbeFinding::Stopped: return "stopped";
  }
  return "?";
}

ProbeActions RadioProbe::start() {
  ProbeActions out;
  if (step_ != Step::Idle) return out;
  step_ = Step::Opening;
  out.push_back(action::ArmReceive{0});
  out.push_back(action::OpenPort{});
  return out;
}

ProbeActions RadioProbe::onPortOpened(bool ok, std::string_view reason) {
  ProbeActions out;
  if (step_ != Step::Opening) return out;
  if (!ok) {
    result_.finding = ProbeFinding::NotOpened;
    result_.reason = std::string(reason);
    step_ = Step::Done;
    out.push_back(action::ProbeDone{result_});
    return out;
  }
  out.push_back(action::DropInput{});  // what waited on the line answers nothing we sent
  result_.handshakeSent = true;
  sendAndAwait(out, Step::Handshake, handshakePacket(serviceModeWord_), kHandshakeAnswerLength);
  return out;
}

void RadioProbe::sendAndAwait(ProbeActions& out, Step step, Bytes packet, int replyLength) {
  step_ = step;
  sent_ = std::move(packet);
  received_.clear();
  replyLength_ = replyLength;
  out.push_back(action::Send{sent_, {}});
  out.push_back(action::ArmReceive{static_cast<int>(sent_.size()) + replyLength});
  out.push_back(action::StartTimer{kReplyTimeout});
}

bool RadioProbe::awaitRest(ProbeActions& out) {
  // Counted from where the echo starts: bytes in front of it do not stand for any of the reply.
  const std::size_t exchange =
      echoStart(received_, sent_).value_or(0) + sent_.size() + static_cast<std::size_t>(replyLength_);
  if (received_.size() >= exchange) return false;
  out.push_back(action::ArmReceive{static_cast<int>(exchange - received_.size())});
  out.push_back(action::StartTimer{kReplyTimeout});
  return true;
}

ProbeActions RadioProbe::onReceived(std::span<const std::uint8_t> bytes) {
  ProbeActions out;
  if (step_ != Step::Handshake && step_ != Step::Identify) return out;
  out.push_back(action::StopTimer{});
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  if (awaitRest(out)) return out;
  if (step_ == Step::Handshake) {
    judgeHandshake(out);
  } else {
    judgeIdentify(out);
  }
  return out;
}

// As many bytes as the echo and the answer: more came back than the echo alone, so something may
// have answered, and whatever it was gets the end packet.
void RadioProbe::judgeHandshake(ProbeActions& out) {
  const std::optional<std::size_t> echo = echoStart(received_, sent_);
  if (!echo) {
    result_.finding = ProbeFinding::EchoGarbled;
    endWith(out);
    return;
  }
  const std::uint8_t answer = received_[*echo + sent_.size()];
  if (answer != kAcknowledgeByte) {
    result_.finding = ProbeFinding::Refused;
    result_.refusal = answer;
    endWith(out);
    return;
  }
  result_.finding = ProbeFinding::RadioAnswers;
  // Bytes behind the acknowledge would stand in front of the identify's echo: they answer
  // nothing asked.
  out.push_back(action::DropInput{});
  sendAndAwait(out, Step::Identify, identifyPacket(), kIdentifyReplyLength);
}

void RadioProbe::judgeIdentify(ProbeActions& out) {
  // A changed echo means the reply's bytes cannot be trusted to stand where R1 belongs.
  if (const std::optional<std::size_t> echo = echoStart(received_, sent_))
    result_.formatCode = received_[*echo + sent_.size() + kFormatCodeAt];
  endWith(out);
}

ProbeActions RadioProbe::onTick(std::span<const std::uint8_t> buffered) {
  ProbeActions out;
  if (step_ != Step::Handshake && step_ != Step::Identify) return out;
  out.push_back(action::StopTimer{});
  if (step_ == Step::Identify) {
    endWith(out);  // it took the handshake and then fell silent: its format is not known
    return out;
  }
  Bytes line = received_;
  line.insert(line.end(), buffered.begin(), buffered.end());
  // The same reading of the echo as a transfer's unanswered handshake.
  const TransferFailure silence{TransferFailure::Kind::NoAnswer, Phase::Handshake, {}, echoSeenIn(sent_, line)};
  switch (lineCase(silence)) {
    case LineCase::EchoOnly: result_.finding = ProbeFinding::EchoOnly; break;
    case LineCase::EchoChanged: result_.finding = ProbeFinding::EchoGarbled; break;
    case LineCase::NoEcho:
    case LineCase::Unknown: result_.finding = ProbeFinding::NoEcho; break;
  }
  // A radio too slow for the reply timer may still take the handshake after it: the end packet
  // follows every handshake, so nothing is left in its service mode.
  endWith(out);
  return out;
}

ProbeActions RadioProbe::stop() {
  ProbeActions out;
  switch (step_) {
    case Step::Done: return out;
    case Step::Idle:
    case Step::Opening:
      step_ = Step::Done;
      result_.finding = ProbeFinding::Stopped;
      out.push_back(action::ProbeDone{result_});
      return out;
    case Step::Handshake:
    case Step::Identify: break;
  }
  out.push_back(action::StopTimer{});
  // A radio that took the handshake is in its service mode until it hears the end packet. One
  // that has not answered yet may still be about to: it gets the end packet as well.
  result_.finding = ProbeFinding::Stopped;
  result_.formatCode.reset();
  endWith(out);
  return out;
}

void RadioProbe::endWith(ProbeActions& out) {
  out.push_back(action::ArmReceive{0});
  out.push_back(action::Send{endPacket(), {}});
  result_.endSent = true;
  out.push_back(action::ClosePort{});
  step_ = Step::Done;
  out.push_back(action::ProbeDone{result_});
}

}  // namespace pemaro
