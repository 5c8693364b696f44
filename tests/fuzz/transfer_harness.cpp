#include "transfer_harness.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "scripted_line.h"
#include "shared_state.h"
#include "transfer_machine.h"

namespace pemaro::fuzz {
namespace {

using scripted::Hex;
using scripted::ScriptedLine;

// How far the current attempt has got, judged from the packets seen on the line and the
// replies delivered, never from the machine's own fields.
enum class Stage { Idle, HandshakeSent, HandshakeOk, IdentifySent, IdentifyOk, AckSent, AckOk, BlockSent, BlockOk, Ended };

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::Idle: return "idle";
    case Stage::HandshakeSent: return "handshake sent";
    case Stage::HandshakeOk: return "handshake answered";
    case Stage::IdentifySent: return "identify sent";
    case Stage::IdentifyOk: return "identify answered";
    case Stage::AckSent: return "acknowledge sent";
    case Stage::AckOk: return "acknowledge answered";
    case Stage::BlockSent: return "block packet sent";
    case Stage::BlockOk: return "block packet answered";
    case Stage::Ended: return "ended";
  }
  return "?";
}

class Runner;

// The scripted line, with every call the machine makes checked as it happens.
class CheckedLine : public ScriptedLine {
 public:
  explicit CheckedLine(Runner& runner) : runner_(runner) {}
  OpenResult OpenPort(int portNumber) override;
  void Send(std::span<const std::uint8_t> packet) override;
  void ShowError(std::string_view text, std::string_view detail) override;
  Answer AskRetry(std::string_view text) override;
  void CloseDialog() override;
  void SetProgress(double fraction, std::string_view label) override;

  bool lastOpenFailed = false;

 private:
  Runner& runner_;
};

class Runner {
 public:
  explicit Runner(std::span<const std::uint8_t> input) : input_(input) {}

  Outcome Run();

  // Called by CheckedLine.
  void OnSend(const Bytes& packet);
  void OnQuestion();
  void OnAnswer(Answer answer);
  void OnError();
  void OnCloseDialog();
  [[noreturn]] void Fail(const std::string& what) const {
    throw Violation("event " + std::to_string(events_) + " (" + StageName(stage_) + "): " + what);
  }
  bool unloaded() const { return unloaded_; }

 private:
  std::uint8_t Next() { return pos_ < input_.size() ? input_[pos_++] : 0; }
  bool AtEnd() const { return pos_ >= input_.size(); }

  void Event(int depth);
  void Deliver(const Bytes& bytes);
  void GoodReply();
  void Garble(int mode);
  void Tick();
  void DoUnload();
  void BeforeNotify(const Bytes& delivered);
  void CheckAll() const;

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
  int events_ = 0;

  SharedState shared_;
  CheckedLine line_{*this};
  TransferMachine machine_{shared_, line_, std::string(kDefaultServiceModeWord)};
  TuneImage initial_{};
  bool reading_ = false;
  bool writeMark_ = false;
  Bytes handshake_ = scripted::wire::Handshake(kDefaultServiceModeWord);

  Stage stage_ = Stage::Idle;
  // The judgement of one notification, kept in the frame of the Deliver that caused it: events
  // in a question's nested loop deliver notifications of their own before the outer one returns.
  struct Judgement {
    Stage expectAfter = Stage::Idle;  // a good reply must move the machine to this at once
    bool ignored = false;             // the notification came when nothing may act
  };
  Judgement* judgement_ = nullptr;
  int blockLength_ = 0;                    // from the identify reply, independently
  std::array<std::uint8_t, kBandBlockLength> readBlock_{};
  bool completed_ = false;                 // "E" followed a good block reply
  bool closing_ = false;                   // a way out was taken: end, Cancel, open failure
  bool inQuestion_ = false;
  bool unloaded_ = false;
  int nestedPending_ = 0;
  bool trace_ = std::getenv("PEMARO_FUZZ_TRACE") != nullptr;  // prints each event, for reading a finding
};

OpenResult CheckedLine::OpenPort(int portNumber) {
  if (runner_.unloaded()) runner_.Fail("the port was opened after unload");
  OpenResult result = ScriptedLine::OpenPort(portNumber);
  lastOpenFailed = !result.ok;
  return result;
}

void CheckedLine::Send(std::span<const std::uint8_t> packet) {
  if (!portOpen) runner_.Fail("sent into a closed port: " + Hex(Bytes(packet.begin(), packet.end())));
  runner_.OnSend(Bytes(packet.begin(), packet.end()));
  ScriptedLine::Send(packet);
}

void CheckedLine::ShowError(std::string_view text, std::string_view detail) {
  if (text != kReselectPortMessage) runner_.Fail("unknown error message: " + std::string(text));
  if (!lastOpenFailed) runner_.Fail("the port error was shown without a failed open");
  ScriptedLine::ShowError(text, detail);
  runner_.OnError();
}

Answer CheckedLine::AskRetry(std::string_view text) {
  if (text != kRetryQuestion) runner_.Fail("unknown question: " + std::string(text));
  runner_.OnQuestion();
  const Answer answer = ScriptedLine::AskRetry(text);
  runner_.OnAnswer(answer);
  return answer;
}

void CheckedLine::CloseDialog() {
  runner_.OnCloseDialog();
  ScriptedLine::CloseDialog();
}

void CheckedLine::SetProgress(double fraction, std::string_view label) {
  if (!(fraction >= 0.0 && fraction <= 1.0)) runner_.Fail("progress out of range: " + std::to_string(fraction));
  if (label.substr(0, kProgressPrefix.size()) != kProgressPrefix) runner_.Fail("progress label: " + std::string(label));
  ScriptedLine::SetProgress(fraction, label);
}

void Runner::OnSend(const Bytes& packet) {
  if (unloaded_) Fail("sent after unload: " + Hex(packet));
  if (closing_) Fail("sent after the transfer was over: " + Hex(packet));
  if (packet == handshake_) {  // a start or a restart, allowed at any point of an attempt
    stage_ = Stage::HandshakeSent;
    return;
  }
  const auto expect = [&](const Bytes& wanted, Stage next) {
    if (packet != wanted) Fail("sent " + Hex(packet) + ", the protocol allows only " + Hex(wanted) + " here");
    stage_ = next;
  };
  switch (stage_) {
    case Stage::HandshakeOk: expect({0x4D, 0x02}, Stage::IdentifySent); break;
    case Stage::IdentifyOk: expect({0x06}, Stage::AckSent); break;
    case Stage::AckOk:
      if (reading_) {
        expect({0x52, 0x0F, 0x80, 0x10}, Stage::BlockSent);
      } else {
        Bytes wanted{0x57, 0x0F, 0x80, static_cast<std::uint8_t>(blockLength_)};
        wanted.insert(wanted.end(), shared_.TuneData.begin() + kBandBlockStart,
                      shared_.TuneData.begin() + kBandBlockStart + blockLength_);
        expect(wanted, Stage::BlockSent);
      }
      break;
    case Stage::BlockOk:
      expect({0x45}, Stage::Ended);
      completed_ = true;
      closing_ = true;
      break;
    default: Fail("sent " + Hex(packet) + " where the protocol allows only the handshake");
  }
}

void Runner::OnQuestion() {
  if (unloaded_) Fail("question after unload");
  if (closing_) Fail("question after the transfer was over");
  if (inQuestion_) Fail("a second question over the first");
  inQuestion_ = true;
}

void Runner::OnAnswer(Answer answer) {
  inQuestion_ = false;
  if (answer == Answer::Cancel && !unloaded_) closing_ = true;
}

void Runner::OnError() {
  if (closing_) Fail("error shown after the transfer was over");
  closing_ = true;
}

void Runner::OnCloseDialog() {
  if (unloaded_) Fail("dialog closed after unload");
  if (line_.dialogCloses > 0) Fail("dialog closed twice");
  if (!closing_) Fail("dialog closed while the transfer was still running");
}

void Runner::BeforeNotify(const Bytes& d) {
  Judgement scratch;
  Judgement& j = judgement_ != nullptr ? *judgement_ : scratch;
  j.expectAfter = Stage::Idle;
  j.ignored = unloaded_ || closing_ || inQuestion_;
  if (j.ignored) return;
  bool good = false;
  Stage ok = stage_;
  Stage expectAfter = Stage::Idle;
  switch (stage_) {
    case Stage::HandshakeSent:
      good = d.size() > 7 && d[7] == 0x06;
      ok = Stage::HandshakeOk;
      expectAfter = Stage::IdentifySent;
      break;
    case Stage::IdentifySent:
      good = d.size() >= 9;
      if (good) blockLength_ = d[3] == 3 ? (writeMark_ ? 7 : 6) : 3;
      ok = Stage::IdentifyOk;
      expectAfter = Stage::AckSent;
      break;
    case Stage::AckSent:
      good = d.size() > 1 && (d[1] == 0x06 || (reading_ && d[1] == 0x57));
      ok = Stage::AckOk;
      expectAfter = Stage::BlockSent;
      break;
    case Stage::BlockSent:
      if (reading_) {
        // The echo names the address the block belongs to; it must be the one requested.
        good = d.size() >= 24 && (d[4] == 0x57 || d[4] == 0x06) && d[1] == 0x0F && d[2] == 0x80;
        if (good) std::copy(d.begin() + 8, d.begin() + 24, readBlock_.begin());
      } else {
        const std::size_t at = static_cast<std::size_t>(blockLength_) + 4;
        good = d.size() > at && d[at] == 0x06;
      }
      ok = Stage::BlockOk;
      expectAfter = Stage::Ended;
      break;
    default: break;
  }
  if (good) {
    stage_ = ok;
    j.expectAfter = expectAfter;
  }
}

void Runner::Deliver(const Bytes& bytes) {
  const std::size_t sentBefore = line_.sent.size();
  const std::size_t questionsBefore = line_.questions.size();
  Judgement j;
  Judgement* const outer = std::exchange(judgement_, &j);
  const bool notified = line_.Give(machine_, bytes);
  judgement_ = outer;
  if (!notified) return;
  if (j.ignored) {
    if (line_.sent.size() != sentBefore || line_.questions.size() != questionsBefore) {
      Fail("a notification that may not act sent a packet or asked");
    }
    return;
  }
  if (j.expectAfter != Stage::Idle && stage_ != j.expectAfter) {
    Fail(std::string("a good reply was not followed at once by the next packet; now ") + StageName(stage_));
  }
}

void Runner::GoodReply() {
  Bytes reply{0x06};
  if (!line_.sent.empty()) {
    const Bytes& last = line_.sent.back();
    if (last.size() == 2 && last[0] == 0x4D) {
      reply = scripted::wire::IdentifyReply(Next());
    } else if (last.size() == 1 && last[0] == 0x06) {
      reply = {static_cast<std::uint8_t>((Next() & 1) ? 0x57 : 0x06)};
    } else if (last.size() == 4 && last[0] == 0x52) {
      Bytes data(kBandBlockLength);
      for (auto& b : data) b = Next();
      reply = scripted::wire::ReadReply(last[1] * 256 + last[2], data);
    }
  }
  Deliver(reply);
}

void Runner::Garble(int mode) {
  switch (mode) {
    case 0: line_.echo = [](const Bytes& p) { return p; }; break;
    case 1: line_.echo = [](const Bytes&) { return Bytes{}; }; break;
    case 2: line_.echo = [](const Bytes& p) { return Bytes(p.begin(), p.end() - (p.empty() ? 0 : 1)); }; break;
    case 3:
      line_.echo = [](const Bytes& p) {
        Bytes e = p;
        if (!e.empty()) e[0] ^= 0xFF;
        return e;
      };
      break;
    case 4:
      line_.echo = [](const Bytes& p) {
        Bytes e = p;
        e.insert(e.end(), p.begin(), p.end());
        return e;
      };
      break;
    default:  // one bit of the address high (5) or low (6) byte flipped
      line_.echo = [at = static_cast<std::size_t>(mode - 4)](const Bytes& p) {
        Bytes e = p;
        if (e.size() > at) e[at] ^= static_cast<std::uint8_t>(at == 1 ? 0x01 : 0x10);
        return e;
      };
      break;
  }
}

void Runner::Tick() {
  const bool mustClose = closing_ && !unloaded_ && !inQuestion_ && line_.dialogCloses == 0;
  if (line_.Tick(machine_) && mustClose && line_.dialogCloses != 1) {
    Fail("a tick after the close request did not close the dialog");
  }
}

void Runner::DoUnload() {
  unloaded_ = true;
  machine_.Unload();
}

void Runner::Event(int depth) {
  ++events_;
  const int op = Next() % kOpCount;
  if (trace_) {
    std::fprintf(stderr, "event %d%s: op %d, %s, step %d, asking %d, closing %d, port %s, sent %zu\n", events_,
                 depth > 0 ? " (in question)" : "", op, StageName(stage_), machine_.step(), machine_.isAsking(),
                 machine_.closeRequested(), line_.portOpen ? "open" : "closed", line_.sent.size());
  }
  switch (op) {
    case kGood: GoodReply(); break;
    case kBytes: {
      Bytes bytes(Next() % 48);
      for (auto& b : bytes) b = Next();
      Deliver(bytes);
      break;
    }
    case kGarble: Garble(Next() % 7); break;
    case kTick: Tick(); break;
    case kRetry: line_.answers.push_back(Answer::Retry); break;
    case kCancel: line_.answers.push_back(Answer::Cancel); break;
    case kOpenFail: line_.openResults.push_back(OpenResult{false, "The port is busy."}); break;
    case kVanish: line_.Unplug("The device was removed."); break;
    case kReplug: line_.Replug(); break;
    case kUnload:
      if (!unloaded_) DoUnload();
      break;
    case kNested: {
      const int count = Next() % 8;
      if (depth == 0) nestedPending_ = count;
      break;
    }
    default: break;
  }
  CheckAll();
}

void Runner::CheckAll() const {
  // memcmp first: a compared loop, instrumented for the fuzzer, would cost most of each run.
  const auto& image = shared_.TuneData;
  const auto outside = [&](std::size_t from, std::size_t to) {
    if (std::memcmp(image.data() + from, initial_.data() + from, to - from) == 0) return;
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = image.begin() + static_cast<std::ptrdiff_t>(to);
    const auto changed = std::mismatch(first, last, initial_.begin() + static_cast<std::ptrdiff_t>(from)).first;
    if (changed != last) Fail("image byte " + std::to_string(changed - image.begin()) + " outside the band block changed");
  };
  outside(0, kBandBlockStart);
  outside(kBandBlockEnd, kImageSize);
  const bool bandChanged = !std::equal(initial_.begin() + kBandBlockStart, initial_.begin() + kBandBlockEnd,
                                       shared_.TuneData.begin() + kBandBlockStart);
  if (!reading_ && bandChanged) Fail("a write changed the image");
  if (reading_ && !completed_ && bandChanged) Fail("a read changed the image before it succeeded");
  if (reading_ && completed_ &&
      !std::equal(readBlock_.begin(), readBlock_.end(), shared_.TuneData.begin() + kBandBlockStart)) {
    Fail("a successful read did not store the block it received");
  }
  if (shared_.TransferOk != completed_) {
    Fail(completed_ ? "a complete good exchange did not set TransferOk" : "TransferOk set without a complete good exchange");
  }
  if (completed_ && line_.portOpen) Fail("the port stayed open after the end packet");
  if (line_.sendsWhileClosed != 0) Fail("sent into a closed port");
  if (unloaded_) {
    if (shared_.IsReading) Fail("IsReading still set after unload");
    if (line_.portOpen) Fail("the port is open after unload");
    if (line_.timerRunning) Fail("the timer runs after unload");
  } else if (!inQuestion_ && line_.dialogCloses == 0 && !line_.timerRunning) {
    Fail("the dialog waits with no timer running: it would never close");
  }
}

Outcome Runner::Run() {
  const std::uint8_t flags = Next();
  reading_ = (flags & 1) != 0;
  writeMark_ = (flags & 2) != 0;
  if ((flags & 4) != 0) line_.openResults.push_back(OpenResult{false, "The port is busy."});
  // Every byte distinct from its neighbours, so a stray write shows.
  for (std::size_t i = 0; i < kImageSize; ++i) shared_.TuneData[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t i = 0; i < kBandBlockLength; ++i) shared_.TuneData[kBandBlockStart + i] = Next();
  initial_ = shared_.TuneData;
  shared_.IsReading = reading_;
  shared_.WriteModelMark = writeMark_;
  shared_.TransferOk = true;  // left over from an earlier dialog: the load must clear it

  line_.beforeNotify = [this](const Bytes& delivered) { BeforeNotify(delivered); };
  line_.duringQuestion = [this] {
    const int count = std::exchange(nestedPending_, 0);
    for (int i = 0; i < count && !AtEnd() && events_ < kMaxEvents; ++i) Event(1);
  };

  machine_.Load();
  CheckAll();
  while (!AtEnd() && events_ < kMaxEvents) {
    Event(0);
    if (line_.dialogCloses > 0 && !unloaded_) {
      DoUnload();
      CheckAll();
    }
  }
  if (!unloaded_) {
    DoUnload();
    CheckAll();
  }

  Outcome outcome;
  outcome.transferOk = shared_.TransferOk;
  outcome.questions = static_cast<int>(line_.questions.size());
  outcome.dialogCloses = line_.dialogCloses;
  outcome.errors = static_cast<int>(line_.errors.size());
  outcome.sent = line_.sent;
  outcome.bandBlock.assign(shared_.TuneData.begin() + kBandBlockStart, shared_.TuneData.begin() + kBandBlockEnd);
  return outcome;
}

}  // namespace

Outcome RunTransferCase(std::span<const std::uint8_t> input) {
  Runner runner(input);
  return runner.Run();
}

}  // namespace pemaro::fuzz
