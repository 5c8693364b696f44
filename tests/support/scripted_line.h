// A scripted serial line for driving TransferMachine without a port, a timer or a thread: a
// TestLine whose sent packets' echoes go straight into the receive buffer, as the programming
// cable returns them, and whose bytes from the radio are the ones the test gives, delivered
// once the armed threshold is reached. Free of any test framework, so the fuzz harness can use
// it as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "test_line.h"
#include "transfer_machine.h"

namespace pemaro {
// Test parameters print as words (found by argument lookup in pemaro).
inline void PrintTo(Direction direction, std::ostream* os) { *os << (direction == Direction::Read ? "Read" : "Write"); }
inline void PrintTo(Answer answer, std::ostream* os) { *os << (answer == Answer::Retry ? "Retry" : "Cancel"); }
}  // namespace pemaro

namespace pemaro::scripted {

// The packets of the protocol, as the tool and the radio put them on the wire.
namespace wire {
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;  // a byte that is not what the phase awaits
inline constexpr std::uint8_t kBlockMark = 0x57;

inline Bytes Handshake(std::string_view serviceModeWord = ServiceModeWord::standard().text()) {
  Bytes packet{0x02};
  for (std::size_t i = 1; i < serviceModeWord.size(); ++i)
    packet.push_back(static_cast<std::uint8_t>(serviceModeWord[i]));
  return packet;
}
inline Bytes Identify() { return {0x4D, 0x02}; }
// R0..R6; only R1, the format code, means anything.
inline Bytes IdentifyReply(std::uint8_t formatCode) { return {0x11, formatCode, 0x22, 0x33, 0x44, 0x55, 0x66}; }
inline Bytes Acknowledge() { return {kAck}; }
inline Bytes ReadRequest() { return {0x52, 0x0F, 0x80, 0x10}; }
inline Bytes ReadReply(std::span<const std::uint8_t> data, std::uint8_t mark = kBlockMark) {
  Bytes reply{mark, 0x0F, 0x80, static_cast<std::uint8_t>(data.size())};
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}
// The write packet for the first n bytes of a block.
inline Bytes WritePacket(std::span<const std::uint8_t> block, std::size_t n) {
  Bytes packet{kBlockMark, 0x0F, 0x80, static_cast<std::uint8_t>(n)};
  packet.insert(packet.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  return packet;
}
inline Bytes End() { return {0x45}; }
}  // namespace wire

inline Bytes Concat(Bytes a, std::span<const std::uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes as the line shows them, for failure messages: "02 45 53".
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

inline std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "Ok";
    case Outcome::Cancelled: return "Cancelled";
    case Outcome::PortFailure: return "PortFailure";
    case Outcome::Closed: return "Closed";
    case Outcome::Unverified: return "Unverified";
  }
  return "?";
}

// One action in words, for failure messages and traces.
inline std::string Describe(const Action& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::OpenPort>) return "OpenPort";
        if constexpr (std::is_same_v<A, action::ClosePort>) return "ClosePort";
        if constexpr (std::is_same_v<A, action::DropInput>) return "DropInput";
        if constexpr (std::is_same_v<A, action::Send>) return "Send " + Hex(a.packet);
        if constexpr (std::is_same_v<A, action::ArmReceive>) return "ArmReceive " + std::to_string(a.bytes);
        if constexpr (std::is_same_v<A, action::StartTimer>)
          return "StartTimer " + std::to_string(a.interval.count()) + "ms";
        if constexpr (std::is_same_v<A, action::StopTimer>) return "StopTimer";
        if constexpr (std::is_same_v<A, action::ShowCaption>)
          return std::string("ShowCaption ") + (a.direction == Direction::Read ? "Read" : "Write");
        if constexpr (std::is_same_v<A, action::ShowProgress>) return "ShowProgress " + std::to_string(a.fraction);
        if constexpr (std::is_same_v<A, action::Restart>) return "Restart " + std::to_string(a.failures);
        if constexpr (std::is_same_v<A, action::Ask>) return "Ask";
        if constexpr (std::is_same_v<A, action::Finish>) {
          return "Finish " + std::string(OutcomeName(a.result.outcome)) +
                 (a.result.reason.empty() ? "" : " (" + a.result.reason + ")");
        }
        return "?";
      },
      action);
}

class ScriptedLine : public TestLine {
 public:
  using Echo = std::function<Bytes(const Bytes& packet)>;

  explicit ScriptedLine(ServiceModeWord serviceModeWord = ServiceModeWord::standard()) : TestLine(serviceModeWord) {}

  // ---- What the world does: set these before or during a scenario.
  // Leave each OpenPort unanswered until AnswerOpen (the port is slow to open).
  bool holdOpens = false;
  // What comes back for a sent packet: the cable echoes it; a garbled line returns something else,
  // and bytes that arrive before the echo go in front of it.
  Echo echo = [](const Bytes& packet) { return packet; };

  // ---- What happened besides the actions.
  std::vector<Bytes> delivered;  // the buffer of every receive notification
  bool openPending = false;
  Bytes buffer;  // bytes waiting on the port

  // ---- Driving the machine as the dialog, the port and the timer would.
  void Start(const TransferRequest& request) { Run(machine.start(request)); }
  // Bytes arrive from the radio; a notification carries the whole buffer once the armed
  // threshold is reached. Returns whether a notification was delivered.
  bool Give(std::span<const std::uint8_t> bytes) {
    Put(bytes);
    return DeliverIfReady();
  }
  // Bytes arrive but no notification is checked for yet.
  void Put(std::span<const std::uint8_t> bytes) {
    if (portOpen && threshold > 0) buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  }
  // A notification with whatever is buffered, whatever the threshold (an adapter fault).
  void Notify() {
    delivered.push_back(std::exchange(buffer, {}));
    Run(machine.onReceived(delivered.back()));
  }
  // The interval passes: a tick, if the timer runs. Returns whether a tick was delivered.
  bool Tick() {
    if (!timerRunning) return false;
    Run(machine.onTick(buffer));  // a copy: the host's buffer is the host's business
    return true;
  }
  void Answer(pemaro::Answer answer) { Run(machine.onAnswer(answer)); }
  void Close() { Run(machine.close()); }
  // The device vanishes: the port closes under the machine, which is told why.
  void LosePort(std::string_view reason) {
    portOpen = false;
    buffer.clear();
    machine.onPortLost(reason);
  }
  // Answers an OpenPort held by holdOpens.
  void AnswerOpen(bool ok, std::string_view reason = {}) {
    openPending = false;
    Run(Opened(ok, std::string(reason)));
  }

  // Packets sent since the last call.
  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> fresh(sent.begin() + static_cast<std::ptrdiff_t>(sentTaken_), sent.end());
    sentTaken_ = sent.size();
    return fresh;
  }

 protected:
  std::optional<std::pair<bool, std::string>> NextOpenResult() override {
    if (!holdOpens) return TestLine::NextOpenResult();
    openPending = true;
    return std::nullopt;
  }
  void DropBuffered() override { buffer.clear(); }
  // The echo comes back after the threshold for its reply is armed, behind whatever is still
  // waiting.
  void Transmit(const Bytes& packet) override {
    const Bytes echoed = echo(packet);
    buffer.insert(buffer.end(), echoed.begin(), echoed.end());
  }
  // A threshold already reached notifies once the whole batch is done.
  void AfterBatch() override { DeliverIfReady(); }

 private:
  bool DeliverIfReady() {
    if (!portOpen || threshold <= 0 || buffer.size() < static_cast<std::size_t>(threshold)) return false;
    Notify();
    return true;
  }

  std::size_t sentTaken_ = 0;
};

}  // namespace pemaro::scripted
