// Asking one port whether a radio is on it: the handshake, and when the radio takes it the
// identify, for its format code, then the end packet, so that it leaves the service mode as it
// entered it. The end packet follows every handshake, answered or not: a radio too slow for the
// reply timer, or stopped before its answer came, may have taken it. Nothing is written to the radio and nothing is
// retried: one attempt under the reply timer, so a silent port costs one time-out. What the line showed of the
// handshake's echo tells a cable with no radio from no cable at all, and both from a faulty adapter.
//
// Like the transfer machine it does no I/O and keeps no clock: events in, actions out, carried
// out by its host (the radio finder, a test) with carryOut.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service_mode_word.h"
#include "transfer_failure.h"
#include "transfer_machine.h"

namespace pemaro {

// What one port showed when asked.
enum class ProbeFinding {
  RadioAnswers,  // the radio took the handshake; the format code when it answered the identify
  EchoOnly,      // the echo came back, no answer: the cable is here, the radio does not answer
  NoEcho,        // nothing came back at all: no programming cable on this port
  EchoGarbled,   // what came back was not the handshake as sent: the adapter or the line is faulty
  Refused,       // the echo came back whole, then another byte than the acknowledge: the radio
                 // said no, the service-mode word may be wrong
  NotOpened,     // the port did not open; nothing was sent
  Stopped,       // the probe was stopped before the port could tell
};
std::string_view probeFindingName(ProbeFinding finding);

struct RadioProbeResult {
  ProbeFinding finding = ProbeFinding::Stopped;
  // RadioAnswers: R1 of the identify reply; nothing when the identify went unanswered or came
  // back changed.
  std::optional<std::uint8_t> formatCode;
  std::optional<std::uint8_t> refusal;  // Refused: the byte the radio answered the handshake with
  bool handshakeSent = false;
  bool endSent = false;  // the end packet went out: it follows every handshake sent
  std::string reason;    // NotOpened: why, in the link's words
};

// A radio of this format code takes both bands in a write; any other takes the VHF limits only.
inline bool takesBothBands(std::uint8_t formatCode) { return formatCode == kFormatCodeBothBands; }

namespace action {
struct ProbeDone {  // the probe is over and the port closed; no event does anything after this
  RadioProbeResult result;
};
}  // namespace action

using ProbeAction = std::variant<action::OpenPort, action::ClosePort, action::DropInput, action::Send,
                                 action::ArmReceive, action::StartTimer, action::StopTimer, action::ProbeDone>;
using ProbeActions = std::vector<ProbeAction>;

class RadioProbe {
 public:
  explicit RadioProbe(ServiceModeWord serviceModeWord) : serviceModeWord_(serviceModeWord) {}

  ProbeActions start();
  ProbeActions onPortOpened(bool ok, std::string_view reason = {});
  // Every byte buffered when the armed threshold was reached (or fewer, on an adapter fault).
  ProbeActions onReceived(std::span<const std::uint8_t> bytes);
  // The reply time-out; `buffered` is whatever the host holds below the threshold (an echo-only
  // cable never reaches it).
  ProbeActions onTick(std::span<const std::uint8_t> buffered = {});
  // Stops the probe at once: a radio that took the handshake still gets the end packet.
  ProbeActions stop();

  bool isDone() const { return step_ == Step::Done; }

 private:
  enum class Step { Idle, Opening, Handshake, Identify, Done };

  void sendAndAwait(ProbeActions& out, Step step, Bytes packet, int replyLength);
  // Fewer bytes than the exchange came (an adapter fault): wait for the rest under the timer.
  bool awaitRest(ProbeActions& out);
  void judgeHandshake(ProbeActions& out);
  void judgeIdentify(ProbeActions& out);
  // The end packet goes out before the port closes.
  void endWith(ProbeActions& out);

  ServiceModeWord serviceModeWord_;
  Step step_ = Step::Idle;
  Bytes sent_;
  Bytes received_;
  int replyLength_ = 0;
  RadioProbeResult result_;
};

}  // namespace pemaro
