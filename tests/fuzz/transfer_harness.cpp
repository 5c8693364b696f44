#include "transfer_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "radio_line.h"
#include "scripted_line.h"
#include "sim_radio.h"
#include "transfer_machine.h"

namespace pemaro::fuzz {

std::int64_t SpanOf(std::uint8_t value) {
  if (value < 64) return value * 100;
  if (value < 128) return (value - 64) * 1000;
  if (value < 192) return (value - 128) * 20'000;
  return (value - 192) * 100'000;
}

namespace {

using scripted::Hex;
using scripted::kMilli;
using scripted::LineByte;
using scripted::Micros;
using scripted::RadioExchange;
using scripted::RadioLine;
namespace wire = scripted::wire;

enum class Fault { None, WrongHandshake, RefusesBlock, Silent, Noise };

class Runner {
 public:
  explicit Runner(std::span<const std::uint8_t> input) : input_(input) {}

  CaseOutcome Run();

 private:
  std::uint8_t Next() { return pos_ < input_.size() ? input_[pos_++] : 0; }
  bool AtEnd() const { return pos_ >= input_.size(); }
  Bytes NextBytes(std::size_t count) {
    Bytes bytes(count);
    for (auto& b : bytes) b = Next();
    return bytes;
  }
  std::uint8_t NextKind() { return kPacketKinds[Next() % std::size(kPacketKinds)]; }

  sim::SimConfig ReadHeader();
  void Event();
  void Settle();
  void SettleTransfer();
  void AfterEvent();
  void StartVerifyIfDue();
  void CheckPacket(std::size_t index);
  void CheckFinish();
  void CheckRead(const TransferResult& result, std::size_t start, std::size_t end);
  void CheckWrite(const TransferResult& result, std::size_t start, std::size_t end);
  void CheckVerifiedWrite(const TransferResult& readBack);
  bool RadioHoldsTheRequest() const;
  bool RadioAnswersAllArrived(std::size_t from, std::size_t to) const;
  bool LineSwappedAByte(std::size_t from, std::size_t to) const;
  void CheckRadioWrites() const;
  std::size_t AttemptStart(std::size_t packet) const;
  Direction CurrentDirection() const { return verifying_ ? Direction::Read : request_.direction; }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Violation("event " + std::to_string(events_) + " at " + std::to_string(line_->now / 1000) + " ms: " + what);
  }

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  int events_ = 0;
  bool trace_ = std::getenv("PEMARO_FUZZ_TRACE") != nullptr;  // prints each event, for reading a finding

  std::optional<RadioLine> line_;
  TransferRequest request_;
  Fault fault_ = Fault::None;
  std::size_t packetsChecked_ = 0;
  std::size_t questionsSeen_ = 0;
  std::size_t progressSeen_ = 0;
  std::size_t deliveriesSeen_ = 0;
  int shape_ = 0;  // the packets of the current attempt so far: 1 handshake, 2 identify, 3 acknowledge, 4 block, 5 end,
                   // 6 end again
  bool finishChecked_ = false;
  bool pendingFirstOpenFails_ = false;
  // A write that ended Ok is read back by a transfer of its own, as the tool's verification does;
  // success then needs the block read back to hold what was asked for.
  bool verifying_ = false;
  std::optional<TransferResult> write_;        // the write's own result, once it finished
  std::optional<TransferResult> readBack_;     // the verifying read's result
  std::optional<bool> verifiedOk_;             // the verdict of write and read-back together
  std::size_t answersBeforeThisTransfer_ = 0;  // the user's answers to earlier transfers
};

sim::SimConfig Runner::ReadHeader() {
  const std::uint8_t flags = Next();
  const std::uint8_t formatCode = Next();
  const std::uint8_t drop = Next();
  request_.direction = (flags & 1) != 0 ? Direction::Read : Direction::Write;
  request_.withEditionMark = (flags & 2) != 0;
  for (auto& b : request_.block) b = Next();

  sim::SimConfig config;
  config.formatCode = formatCode;
  for (auto& b : config.bandBlock) b = Next();
  switch ((flags >> 3) & 7) {
    case 4:
      fault_ = Fault::WrongHandshake;
      config.wrongHandshake = true;
      break;
    case 5:
      fault_ = Fault::RefusesBlock;
      config.wrongBlockReply = true;
      break;
    case 6:
      fault_ = Fault::Silent;
      config.silent = true;
      break;
    case 7:
      fault_ = Fault::Noise;
      config.noiseBytes = 1;
      break;
    default: break;
  }
  if ((flags & 0x40) != 0) {
    config.dropByteInReplyTo = kPacketKinds[(drop & 7) % std::size(kPacketKinds)];
    config.dropIndex = drop >> 4;
  }
  if ((drop & 8) != 0) config.readReplyHeader = std::array<std::uint8_t, 3>{0x00, 0x00, 0x00};
  if ((flags & 4) != 0) pendingFirstOpenFails_ = true;
  return config;
}

// ---- Checks made after every event the machine took.

void Runner::AfterEvent() {
  RadioLine& line = *line_;
  if (line.sendsWhileClosed != 0) Fail("sent into a closed port: " + Hex(line.sent.back()));
  if (line.actionsAfterFinish != 0) Fail("an action after Finish");
  if (line.finishes > 1) Fail("a second Finish");
  for (; packetsChecked_ < line.sent.size(); ++packetsChecked_) CheckPacket(packetsChecked_);
  for (; questionsSeen_ < line.questions.size(); ++questionsSeen_) {
    if (line.questions.size() - line.answered.size() > 1) Fail("a second question over the first");
  }
  for (; trace_ && deliveriesSeen_ < line.deliveries.size(); ++deliveriesSeen_) {
    std::string shown;
    for (const LineByte& b : line.deliveries[deliveriesSeen_]) {
      static constexpr char kSource[] = {'e', 'r', 's'};
      shown += Hex(Bytes{b.value}) + kSource[static_cast<int>(b.source)] + std::to_string(b.packet) +
               (b.garbled ? "!" : "") + " ";
    }
    std::fprintf(stderr, "  delivered after packet %d (%s): %s\n", line.deliveryPacket[deliveriesSeen_],
                 Hex(line.sent[static_cast<std::size_t>(line.deliveryPacket[deliveriesSeen_])]).c_str(), shown.c_str());
  }
  for (; progressSeen_ < line.progress.size(); ++progressSeen_) {
    const double fraction = line.progress[progressSeen_];
    if (!(fraction >= 0.0 && fraction <= 1.0)) Fail("progress out of range: " + std::to_string(fraction));
  }
  if (line.finishes == 0 && !line.questionOpen && !line.timerRunning) {
    Fail("the transfer waits with no timer running and no question open: it would never end");
  }
  if (line.finishes == 1 && !finishChecked_) {
    finishChecked_ = true;
    CheckFinish();
  }
}

// Only protocol packets, in the protocol's order within an attempt: handshake, identify,
// acknowledge, the read request or the write packet, the end packet. A transfer given up or
// closed sends the end packet behind whichever packet of the attempt went last, once; behind an
// end packet whose echo did not come back alone, once more.
void Runner::CheckPacket(std::size_t index) {
  const Bytes& packet = line_->sent[index];
  const auto expect = [&](const Bytes& wanted, int shapeAfter, int shapeBefore) {
    if (packet != wanted || shape_ != shapeBefore) {
      Fail("sent " + Hex(packet) + " as packet " + std::to_string(shape_ + 1) + " of an attempt");
    }
    shape_ = shapeAfter;
  };
  if (packet == wire::Handshake()) {
    shape_ = 1;
    return;
  }
  if (packet == wire::Identify()) return expect(packet, 2, 1);
  if (packet == wire::Acknowledge()) return expect(packet, 3, 2);
  if (packet == wire::End()) {
    if (shape_ < 1 || shape_ == 6)
      Fail("sent the end packet as packet " + std::to_string(shape_ + 1) + " of an attempt");
    shape_ = shape_ == 5 ? 6 : 5;
    return;
  }
  if (CurrentDirection() == Direction::Read) return expect(wire::ReadRequest(), 4, 3);
  const std::size_t n = packet.size() >= 4 ? packet[3] : 0;
  if (n != 3 && n != 6 && !(n == 7 && request_.withEditionMark))
    Fail("a write packet of " + std::to_string(n) + " bytes");
  expect(wire::WritePacket(request_.block, n), 4, 3);
}

// The first packet of the attempt a packet belongs to: the last handshake up to it.
std::size_t Runner::AttemptStart(std::size_t packet) const {
  for (std::size_t i = packet + 1; i-- > 0;) {
    if (line_->sent[i] == wire::Handshake()) return i;
  }
  return 0;
}

// Whether every byte the radio sent in answer to the tool's packets from..to-1 reached the tool
// in a notification: the tool saw what the radio said, whatever else the line carried.
bool Runner::RadioAnswersAllArrived(std::size_t from, std::size_t to) const {
  const std::vector<RadioExchange>& log = line_->radioLog;
  for (std::size_t e = 0; e < log.size(); ++e) {
    const auto packet = static_cast<std::size_t>(log[e].toolPacket);
    if (packet < from || packet >= to) continue;
    if (log[e].reply.empty() && log[e].packet != wire::End()) return false;  // the radio said nothing
    if (line_->Delivered(e) != log[e].reply.size()) return false;
  }
  return true;
}

// Whether the line lost a byte of the radio's answer to one of the tool's packets from..to-1 and
// a byte not of that answer (a stray, or the radio's late answer to an earlier packet) reached
// the tool in that exchange. The answer then arrives at its full length with a byte
// changed: the protocol carries no checksum, so no rule on the line can tell it from the radio's
// own. A write on such a line is settled by its read-back (CheckVerifiedWrite allows nothing);
// a read is beyond any check of a single read.
bool Runner::LineSwappedAByte(std::size_t from, std::size_t to) const {
  const RadioLine& line = *line_;
  const auto lost =
      std::find_if(line.radioLog.begin(), line.radioLog.end(), [](const RadioExchange& e) { return e.lostAByte; });
  if (lost == line.radioLog.end()) return false;
  const auto packet = static_cast<std::size_t>(lost->toolPacket);
  if (packet < from || packet >= to) return false;
  const int lostExchange = static_cast<int>(lost - line.radioLog.begin());
  const auto foreign = [&](const LineByte& b) {
    return b.source == LineByte::Source::Stray || (b.source == LineByte::Source::Reply && b.exchange != lostExchange);
  };
  for (std::size_t d = 0; d < line.deliveries.size(); ++d) {
    // Only what came while the tool awaited that answer can stand in for the lost byte.
    if (static_cast<std::size_t>(line.deliveryPacket[d]) != packet) continue;
    if (std::any_of(line.deliveries[d].begin(), line.deliveries[d].end(), foreign)) return true;
  }
  return false;
}

// The radio holds the request's block, as many bytes as a radio of its format code takes.
bool Runner::RadioHoldsTheRequest() const {
  const BandBlock stored = bandBlockOf(line_->radio.Memory());
  const auto n = static_cast<std::size_t>(bytesTaken(line_->radio.Config().formatCode, request_.withEditionMark));
  return std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n), request_.block.begin());
}

// Every write packet the radio framed carries the request's bytes. (One of another length than
// the radio takes may reach it when a line misled the tool; the verdict must then not be Ok.)
void Runner::CheckRadioWrites() const {
  for (const RadioExchange& w : line_->RadioWrites()) {
    const std::size_t n = w.packet[3];
    if (w.packet != wire::WritePacket(request_.block, std::min<std::size_t>(n, kBandBlockLength))) {
      Fail("the radio got a write packet that is not the request's: " + Hex(w.packet));
    }
  }
}

void Runner::CheckFinish() {
  const RadioLine& line = *line_;
  const TransferResult& result = *line.result;
  if (line.portOpenAtFinish) Fail("the port is open when the transfer finishes");
  if (line.timerRunningAtFinish) Fail("the timer runs when the transfer finishes");
  if (result.outcome != Outcome::Ok && result.block != BandBlock{}) Fail("a block without success");
  switch (result.outcome) {
    case Outcome::PortFailure: {
      if (line.failedOpens.empty()) Fail("a port failure without a failed open");
      if (result.reason != line.failedOpens.back()) Fail("port failure reason: " + result.reason);
      break;
    }
    case Outcome::Cancelled:
      if (std::find(line.answered.begin(), line.answered.end(), Answer::Cancel) == line.answered.end()) {
        Fail("cancelled without a Cancel");
      }
      break;
    case Outcome::Closed:
      if (!line.closedByUser) Fail("closed without the user closing");
      break;
    case Outcome::Unverified: Fail("the machine gave Unverified");
    case Outcome::Ok: {
      // Success: the end packet went out, and the radio bears out what the result says.
      if (line.sent.empty() || line.sent.back() != wire::End()) Fail("success without the end packet");
      if (!result.formatCode) Fail("success without a format code");
      const std::size_t end = line.sent.size() - 1;
      const std::size_t start = AttemptStart(end);
      if (CurrentDirection() == Direction::Read) {
        CheckRead(result, start, end);
      } else {
        CheckWrite(result, start, end);
      }
      break;
    }
  }
  if (verifying_) {
    readBack_ = result;
    CheckVerifiedWrite(result);
  } else if (request_.direction == Direction::Write) {
    write_ = result;
  }
}

// A read that succeeded gives the radio's own block, answered in this very attempt. As for a
// write, only where some answer of the radio in this attempt never reached the tool before the
// port closed (a radio slower than the reply time-out, its answers to earlier packets standing
// in for those of this attempt), or where the line swapped a byte of an answer (LineSwappedAByte),
// is the truth beyond any rule on the line.
void Runner::CheckRead(const TransferResult& result, std::size_t start, std::size_t end) {
  const RadioLine& line = *line_;
  if (!RadioAnswersAllArrived(start, end) || LineSwappedAByte(start, end)) return;
  const auto answered = std::find_if(line.radioLog.rbegin(), line.radioLog.rend(),
                                     [](const RadioExchange& e) { return e.packet == wire::ReadRequest(); });
  if (answered == line.radioLog.rend() || static_cast<std::size_t>(answered->toolPacket) < start) {
    Fail("a read succeeded without the radio answering its request");
  }
  if (answered->reply.empty() || answered->reply.front() != 0x57) {
    Fail("a read succeeded on the radio's answer " + Hex(answered->reply));
  }
  if (result.block != bandBlockOf(line.radio.Memory())) {
    Fail("the block read " + Hex(result.block) + " is not the radio's " + Hex(bandBlockOf(line.radio.Memory())));
  }
}

// A write that succeeded on its own: the radio took the write packet of this attempt and holds
// the block asked for. Only where some answer of the radio in this attempt never reached the tool
// before the port closed (or the radio gave none), or where the line swapped a byte of an answer,
// is the truth beyond any rule on the line; the read-back after it must then settle it, and
// CheckVerifiedWrite holds that to the same rule.
void Runner::CheckWrite(const TransferResult& result, std::size_t start, std::size_t end) {
  const RadioLine& line = *line_;
  if (!RadioAnswersAllArrived(start, end) || LineSwappedAByte(start, end)) return;
  const std::vector<RadioExchange> writes = line.RadioWrites();
  if (writes.empty() || static_cast<std::size_t>(writes.back().toolPacket) < start) {
    Fail("a write succeeded without the radio getting a write packet");
  }
  const RadioExchange& last = writes.back();
  if (last.reply != Bytes{0x06}) Fail("a write succeeded on the radio's answer " + Hex(last.reply));
  if (result.written != Bytes(last.packet.begin() + 4, last.packet.end())) {
    Fail("written " + Hex(result.written) + " is not what the radio got");
  }
  if (!RadioHoldsTheRequest()) {
    Fail("the radio holds " + Hex(bandBlockOf(line.radio.Memory())) + " after a successful write of " +
         Hex(request_.block));
  }
}

// Write and read-back together, as the tool's verification judges them: success only when the
// block read back holds the request for the format code that read found; then the radio must.
void Runner::CheckVerifiedWrite(const TransferResult& readBack) {
  const bool ok = readBack.outcome == Outcome::Ok && readBack.formatCode &&
                  differingAddresses(request_, *readBack.formatCode, readBack.block).empty();
  verifiedOk_ = ok;
  if (ok && !RadioHoldsTheRequest()) {
    Fail("a verified write, and the radio holds " + Hex(bandBlockOf(line_->radio.Memory())) + " for " +
         Hex(request_.block));
  }
}

// A write that ended Ok is read back at once, on the same line, with everything the line does.
void Runner::StartVerifyIfDue() {
  if (verifying_ || request_.direction != Direction::Write || line_->finishes == 0 || !write_) return;
  if (write_->outcome != Outcome::Ok) return;
  verifying_ = true;
  answersBeforeThisTransfer_ = line_->answered.size();
  finishChecked_ = false;
  shape_ = 0;
  line_->StartNext(TransferRequest{Direction::Read});
}

// ---- Events.

void Runner::Event() {
  ++events_;
  RadioLine& line = *line_;
  const int op = Next() % kOpCount;
  if (trace_) {
    std::fprintf(stderr, "event %d at %lld us: op %d, phase %s, sent %zu, questions %zu\n", events_,
                 static_cast<long long>(line.now), op, std::string(phaseName(line.machine.phase())).c_str(),
                 line.sent.size(), line.questions.size());
  }
  switch (op) {
    case kWait: line.RunFor(SpanOf(Next())); break;
    case kStray: line.StrayNow(NextBytes(Next() % 16)); break;
    case kStrayAfter: {
      const std::uint8_t kind = NextKind();
      const Micros offset = SpanOf(Next());
      line.strays.push_back({kind, line.AnswersTo(kind) + 1, false, offset, NextBytes(Next() % 16)});
      break;
    }
    case kExtra: {
      const std::uint8_t kind = NextKind();
      line.strays.push_back({kind, line.AnswersTo(kind) + 1, true, 0, NextBytes(Next() % 16)});
      break;
    }
    case kGarble: line.garbleNextEcho = Next() % 5; break;
    case kRadioDelay: line.replyDelay = SpanOf(Next()); break;
    case kLatency: line.notifyLatency = (Next() % 32) * 250; break;
    case kRetry: line.answers.push_back(Answer::Retry); break;
    case kCancel: line.answers.push_back(Answer::Cancel); break;
    case kAnswerDelay: line.answerDelay = SpanOf(Next()); break;
    case kOpenFail: line.openResults.push_back({false, "The port is busy."}); break;
    case kVanish: line.LosePort("The device was removed."); break;
    case kReplug: line.Replug(); break;
    case kClose: line.Close(); break;
    default: break;
  }
  AfterEvent();
  StartVerifyIfDue();
}

// After the input: a clean line, no more faults of the line, the user answering Retry three
// times and then Cancel. Every transfer must end; and one with a sound radio on a plugged
// port, never closed or cancelled and never refused an open, must end in success.
void Runner::SettleTransfer() {
  RadioLine& line = *line_;
  if (line.finishes != 0) return;
  line.garbleNextEcho.reset();
  line.strays.clear();
  line.replyDelay = 0;
  line.notifyLatency = 0;
  line.answerDelay = 300 * kMilli;
  line.openResults.clear();
  line.answers = {Answer::Retry, Answer::Retry, Answer::Retry, Answer::Cancel};
  const bool soundRadio = fault_ == Fault::None && !line.unplugged;
  if (!line.RunUntilFinished(600 * 1000 * kMilli)) Fail("the transfer never ended");
  const bool gaveUp = line.closedByUser || !line.failedOpens.empty() ||
                      std::find(line.answered.begin() + static_cast<std::ptrdiff_t>(answersBeforeThisTransfer_),
                                line.answered.end(), Answer::Cancel) != line.answered.end();
  if (soundRadio && !gaveUp && line.result->outcome != Outcome::Ok) {
    Fail(std::string("a sound radio on a clean line, and the transfer ended ") +
         std::string(scripted::OutcomeName(line.result->outcome)));
  }
}

void Runner::Settle() {
  RadioLine& line = *line_;
  SettleTransfer();
  StartVerifyIfDue();
  SettleTransfer();
  // Late events change nothing.
  line.StrayNow({0x06, 0x06});
  line.Close();
  line.RunFor(2000 * kMilli);
  AfterEvent();
  CheckRadioWrites();
}

CaseOutcome Runner::Run() {
  line_.emplace(ReadHeader());
  RadioLine& line = *line_;
  if (pendingFirstOpenFails_) line.openResults.push_back({false, "The port is busy."});
  line.afterEvent = [this] { AfterEvent(); };
  line.Start(request_);
  while (!AtEnd() && events_ < kMaxEvents) Event();
  Settle();

  CaseOutcome outcome;
  const TransferResult& first = write_ ? *write_ : *line.result;
  outcome.outcome = std::string(scripted::OutcomeName(first.outcome));
  outcome.reason = first.reason;
  outcome.lostReason = first.lostReason;
  if (readBack_) outcome.readBack = std::string(scripted::OutcomeName(readBack_->outcome));
  outcome.verified = verifiedOk_.value_or(false);
  outcome.questions = static_cast<int>(line.questions.size());
  outcome.sent = line.sent;
  outcome.radioGot = line.radio.Received();
  outcome.resultBlock.assign(first.block.begin(), first.block.end());
  const BandBlock radioBlock = bandBlockOf(line.radio.Memory());
  outcome.radioBlock.assign(radioBlock.begin(), radioBlock.end());
  return outcome;
}

}  // namespace

CaseOutcome RunTransferCase(std::span<const std::uint8_t> input) {
  Runner runner(input);
  return runner.Run();
}

}  // namespace pemaro::fuzz
