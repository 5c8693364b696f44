// The protocol with the radio as a state machine: events in, actions out.
//
// A transfer puts the radio into service mode (handshake), identifies it, exchanges an
// acknowledge, then reads the band block with one read request or writes it with one write
// packet, and ends with the end packet. Missing or wrong replies lead to silent restarts from
// the handshake or to the retry question. A transfer given up or closed after the radio answered
// anything also ends with the end packet, so that no radio is left in its service mode.
//
// The machine does no I/O and keeps no clock. Its host (the transfer runner, a test) carries out
// the actions in order and feeds back what happens: the port opened or not, bytes received at
// the armed threshold, ticks of the reply timer, the user's answer, the user closing.
//
// Every reply is judged against the packet just sent and the whole exchange. An attempt starts
// on an empty line (the handshake drops whatever was waiting); from then on nothing is dropped,
// so each exchange must be exactly the packet's own echo followed by exactly the answer, with
// no byte in front, none between and none behind. A byte behind an answer shows up in front of
// the next packet's echo, or, behind the last answer, in front of the end packet's echo, which
// the machine awaits before it closes the port. A stray or duplicated byte therefore makes a
// wrong reply wherever it falls before the port closes. Stray bytes in front of the echo also
// bring the notification early; the wrong reply is then decided once the rest of its exchange
// is in, so that the restart after it does not cross the radio's answer on the line and fail
// again, restart after restart.
//
// What no rule on the line can decide (a stray byte standing exactly where a late answer
// belongs, the truth arriving after the port closed) only a read-back settles: a write is
// verified by reading the block back and comparing it with the block asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "band_codec.h"
#include "radio_image.h"
#include "service_mode_word.h"
#include "transfer_failure.h"

namespace pemaro {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::chrono::milliseconds kReplyTimeout{1000};
inline constexpr std::chrono::milliseconds kCloseDelay{1};
// After the end packet's echo, the line must stay quiet this long: a byte behind the last answer
// that happens to be 0x45 would otherwise pass for the echo, the real echo following it within
// about a byte's time (1.04 ms at 9600 baud). Once per transfer, not after every answer.
inline constexpr std::chrono::milliseconds kEndQuiet{2};
// A handshake answered with something else than 0x06 is the radio saying no only if nothing
// follows: a stray byte in front of its acknowledge looks the same until the acknowledge comes.
// Waited only on that failure path, so it costs a working radio nothing.
inline constexpr std::chrono::milliseconds kRefusalQuiet{20};
inline constexpr int kSilentRestarts = 10;  // the 11th counted failure asks the question
// The handshake: this byte, then the service-mode word from its second letter on.
inline constexpr std::uint8_t kHandshakeStart = 0x02;
inline constexpr int kHandshakeWordLetters = static_cast<int>(ServiceModeWord::kLength) - 1;
// A write packet: "W", address high, address low, length, then the data bytes.
inline constexpr std::size_t kWritePacketHeader = 4;
// The radio's acknowledge, its answer to a handshake it takes.
inline constexpr std::uint8_t kAcknowledgeByte = 0x06;
inline constexpr int kIdentifyReplyLength = 7;   // R0 to R6
inline constexpr std::size_t kFormatCodeAt = 1;  // R1; the other identify bytes mean nothing to us

// The packets that open and close a session with the radio, for whatever else must speak to it
// (the radio finder's probe) without a second copy of their bytes.
Bytes handshakePacket(const ServiceModeWord& serviceModeWord);
Bytes identifyPacket();
Bytes endPacket();
// What came back of `sent` on a line that did not answer: nothing, the packet whole (wherever it
// stands), or something else.
EchoSeen echoSeenIn(const Bytes& sent, const Bytes& line);

enum class Direction { Read, Write };

// The questions a transfer asks the user; the edges word them.
enum class Question {
  Retry,  // the radio does not answer as it should: try again, or give up
};

struct TransferRequest {
  Direction direction = Direction::Read;
  // A write sends the first 3, 6 or 7 bytes of this block (as many as the radio takes).
  BandBlock block{};
  // The block's edition mark goes too: 7 bytes instead of 6 on a radio that takes both bands.
  bool withEditionMark = false;
};

enum class Outcome {
  Ok,           // read: block holds the radio's band block; write: the radio acknowledged, alone
  Cancelled,    // the user answered Cancel to the retry question
  PortFailure,  // the port could not be opened; reason says why
  Closed,       // the user closed the transfer before it ended
  Unverified,   // never from the machine: a write whose block did not read back as sent
};

// What became of the write packets that went out, for a transfer that did not end Ok: refused
// only when the radio said no to the last and no earlier one is left in doubt.
enum class WriteFate {
  NotSent,  // no write packet went out: the radio's block was not touched
  Unknown,  // it went out and was neither acknowledged cleanly nor refused: the block is unknown
  Refused,  // the radio answered it, cleanly, with its refusal byte (0x15) and nothing behind
  Acknowledged,
};

struct TransferResult {
  Outcome outcome = Outcome::Closed;
  WriteFate writeFate = WriteFate::NotSent;
  BandBlock block{};  // Ok read only
  Bytes written;      // the data bytes of the last write packet that went out, if one did
  // Why it did not end Ok (Kind::None when it did): the last failure counted or asked about, or
  // the open that failed.
  TransferFailure failure;
  std::string reason;  // PortFailure only: why the port did not open
  // PortFailure only: why the port went away before, when the open that failed was to reopen it.
  std::string lostReason;
  // The port went away during the transfer and was not opened again: nothing more can go through it.
  bool portLost = false;
  // The format code (R1) of the last identify reply taken; Ok transfers always have one.
  std::optional<std::uint8_t> formatCode;
};

// How many bytes of the band block, from 0xF80 on, a radio with this format code takes in a
// write: both bands and the edition mark (7) or both bands (6) on a format-3 radio, the VHF
// limits (3) on any other.
inline constexpr std::uint8_t kFormatCodeBothBands = 3;
int bytesTaken(std::uint8_t formatCode, bool withEditionMark);

// The addresses (0xF80 on) at which a block read back differs from what a write request asked
// the radio to hold: as many bytes as a radio of that format code takes, whatever the write
// packet carried. Empty when the radio holds the request.
std::vector<int> differingAddresses(const TransferRequest& request, std::uint8_t formatCode, const BandBlock& readBack);

enum class Answer { Retry, Cancel };

// What the line showed of the exchange that failed last: the host words the failure from it.
enum class ReplyFault {
  None,
  NoAnswer,    // nothing came back before the time-out
  WrongReply,  // something came, but not the answer: a stray byte, a reply short, long or shifted
  // The handshake's or the write packet's echo came back intact, then the radio's refusal byte
  // (0x15) alone: it heard the packet and said no.
  Refused,
  // The line changed what it carried: the handshake or the write packet answered with a byte
  // that is neither the acknowledge nor the refusal, or the handshake with a run of 0xFF or 0x00
  // (a line held at one level, a wrong line speed). Not the radio saying no: a write packet so
  // answered may well have been stored.
  Garbled,
};
std::string_view replyFaultName(ReplyFault fault);
inline constexpr std::uint8_t kRefusalByte = 0x15;

// What the host does, in the order given.
namespace action {
struct OpenPort {};   // open the port (9600 8N1, raw) and report with OnPortOpened
struct ClosePort {};  // let the last packet leave, then close the port
struct DropInput {};  // drop everything received so far: an attempt starts afresh
struct Send {         // write the packet; what was received stays and is judged
  Bytes packet;
  // The write packet only: its data bytes, what the radio is asked to store. Empty otherwise.
  Bytes writeData;
};
struct ArmReceive {  // call OnReceived once at least `bytes` are buffered;
  int bytes = 0;     // 0: no reply is awaited and whatever arrives is dropped
};
struct StartTimer {  // tick after the interval, and again after each interval
  std::chrono::milliseconds interval{};
};
struct StopTimer {};
struct ShowCaption {  // the transfer is under way in this direction
  Direction direction = Direction::Read;
};
struct ShowProgress {  // how much of the band block has moved, 0 to 1
  double fraction = 0;
};
struct Ask {  // answer with OnAnswer
  Question question = Question::Retry;
  TransferFailure failure;  // what failed last, and brought the question
};
// A counted failure starts the attempt over without asking: the actions behind this one begin
// attempt `failures` + 1 of kSilentRestarts + 1.
struct Restart {
  TransferFailure failure;
  int failures = 0;  // counted since the last question, this one included
};
struct Finish {  // the transfer is over; no event does anything after this
  TransferResult result;
};
}  // namespace action

using Action = std::variant<action::OpenPort, action::ClosePort, action::DropInput, action::Send, action::ArmReceive,
                            action::StartTimer, action::StopTimer, action::ShowCaption, action::ShowProgress,
                            action::Ask, action::Restart, action::Finish>;
using Actions = std::vector<Action>;

// Carries out a batch of actions in order. `perform` does one action and returns what the event
// it causes (the answer to an open) gives back, which goes behind the actions already queued.
template <class Batch, class Perform>
void carryOut(Batch batch, Perform perform) {
  using Next = typename Batch::value_type;
  std::deque<Next> queue(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  while (!queue.empty()) {
    Next next = std::move(queue.front());
    queue.pop_front();
    Batch more = perform(next);
    queue.insert(queue.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
}

class TransferMachine {
 public:
  explicit TransferMachine(ServiceModeWord serviceModeWord) : serviceModeWord_(serviceModeWord) {}

  Actions start(const TransferRequest& request);
  Actions onPortOpened(bool ok, std::string_view reason = {});
  // Every byte buffered when the armed threshold was reached (or fewer, on an adapter fault).
  Actions onReceived(std::span<const std::uint8_t> bytes);
  // The interval passed. `buffered`: whatever the host holds below the armed threshold; it is
  // only looked at for what came back of the echo (an echo-only cable never reaches the
  // threshold), never taken as a reply. Empty when the host cannot tell.
  Actions onTick(std::span<const std::uint8_t> buffered = {});
  Actions onAnswer(Answer answer);
  // The device went away and the port has closed. Nothing happens at once: the silence that
  // follows times out, and the restart after it opens the port again.
  void onPortLost(std::string_view reason);
  // The user closes the transfer (the dialog's frame, Escape, Ctrl+C). A packet whose reply is
  // awaited keeps its wait (its reply, or the time-out) before the transfer finishes Closed, so
  // that the end packet a radio in its service mode gets does not cross its answer on the line.
  Actions close();
  // The host goes away and cannot wait (the program ends): the transfer finishes Closed now, a
  // radio that may be in its service mode getting the end packet behind the packet under way.
  Actions closeAtOnce();

  Phase phase() const { return phase_; }
  int retryCount() const { return retryCount_; }
  // What the line showed of the last failure counted or asked about; None before the first.
  ReplyFault lastFault() const { return lastFault_; }
  // Data bytes per write packet, from the identify reply: 3, 6 or 7; 0 before it.
  int blockLength() const { return blockLength_; }

 private:
  enum class Failure { Counted, BlockPhase };

  void beginAttempt(Actions& out);
  void sendAndAwait(Actions& out, Phase phase, Bytes packet, int replyLength, Bytes writeData = {});
  bool isAwaitingReply() const;
  // The answer after the packet's echo, or nothing when the echo is not the packet's own.
  // Exactly as long as the exchange: a byte more is a wrong reply too.
  std::span<const std::uint8_t> answerIn(std::span<const std::uint8_t> bytes) const;
  // How many more bytes a wrong exchange still has on the line: the packet's whole echo stands
  // behind stray bytes and its answer has not all come. 0 when there is nothing to wait for.
  std::size_t stillToCome() const;
  void onHandshakeReply(Actions& out, std::span<const std::uint8_t> answer);
  void onIdentifyReply(Actions& out, std::span<const std::uint8_t> answer);
  void onAcknowledgeReply(Actions& out, std::span<const std::uint8_t> answer);
  void onBlockReply(Actions& out, std::span<const std::uint8_t> answer);
  void onEndEcho(Actions& out);
  Failure failureOfWrongReply() const;
  // What the handshake exchange received so far says about a failed handshake.
  ReplyFault handshakeFault() const;
  // A wrong or missing reply outside the handshake.
  ReplyFault otherFault() const;
  // What came back of the packet's echo so far, with what the last tick found buffered.
  EchoSeen echoSeen() const;
  void fail(Actions& out, Failure failure, ReplyFault fault);
  // What failed, for a fault the line showed in the phase under way.
  TransferFailure failureOf(ReplyFault fault) const;
  void conclude(Actions& out, Outcome outcome);
  void closePortIfOpen(Actions& out);
  // Notes whether the exchange under way shows more than the bare echo of its packet.
  void noteAnswerSeen();
  // A transfer that ends without its own end packet: a radio that may be in its service mode
  // gets one before the port closes.
  void endServiceMode(Actions& out);
  // The wait a close let run has ended: the transfer finishes Closed.
  void finishClosed(Actions& out);

  ServiceModeWord serviceModeWord_;
  TransferRequest request_;
  Phase phase_ = Phase::Idle;
  Bytes sent_;           // the packet whose reply is awaited
  Bytes received_;       // what came since it was sent
  Bytes unreported_;     // during onTick: what the host held below the threshold
  int replyLength_ = 0;  // bytes of that reply after the echo
  int retryCount_ = 0;   // counted failures since the last question
  ReplyFault lastFault_ = ReplyFault::None;
  int blockLength_ = 0;
  std::optional<std::uint8_t> formatCode_;  // of this attempt's identify reply
  bool endEchoed_ = false;                  // Ending: the end packet's echo came, alone
  bool refusalPending_ = false;             // Handshake, WriteBlock: a clean refusal, if nothing follows it
  // A write packet of an earlier attempt went out and its fate was never settled: a later
  // attempt's refusal cannot say the radio's block is untouched.
  bool unsettledWriteSent_ = false;
  // Something beyond the bare echo came back in this transfer (an acknowledge, a reply, a
  // refusal, a late answer in front of the next echo): the radio may be in its service mode.
  bool answerSeen_ = false;
  bool closeRequested_ = false;  // the user closed while a reply was awaited
  bool portOpen_ = false;
  bool started_ = false;     // the caption has been shown (the first open succeeded)
  std::string lostReason_;   // why the port went away, for the message if reopening fails
  TransferFailure failure_;  // the last failure counted or asked about in this transfer
  TransferResult result_;
};

}  // namespace pemaro
