// A scripted serial line for driving TransferMachine without a port, a timer or a window.
// It records every call the machine makes, echoes each sent packet into its receive buffer
// the way the programming cable does, and delivers receive notifications and ticks only
// when a real port and timer would. Free of any test framework, so fuzz targets can use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer_host.h"
#include "transfer_machine.h"

namespace pemaro::scripted {

using Bytes = std::vector<std::uint8_t>;

// The packets of the protocol, as the radio and the tool put them on the wire.
namespace wire {
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;  // any byte that is not what the step awaits

inline Bytes Handshake(std::string_view serviceModeWord) {
  Bytes packet{0x02};
  for (std::size_t i = 1; i < serviceModeWord.size(); ++i) packet.push_back(static_cast<std::uint8_t>(serviceModeWord[i]));
  return packet;
}
inline Bytes Identify() { return {0x4D, 0x02}; }
inline Bytes IdentifyReply(std::uint8_t formatCode) { return {0x11, formatCode, 0x22, 0x33, 0x44, 0x55, 0x66}; }
inline Bytes Acknowledge() { return {kAck}; }
inline Bytes ReadRequest(int address) {
  return {0x52, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF), 0x10};
}
inline Bytes ReadReply(int address, const Bytes& data) {
  Bytes reply{0x57, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
              static_cast<std::uint8_t>(data.size())};
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}
inline Bytes End() { return {0x45}; }
}  // namespace wire

// Bytes as the line shows them, for failure messages: "02 45 53".
inline std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

class ScriptedLine : public TransferHost {
 public:
  // ---- What the world does: set these before or during a scenario.
  std::deque<OpenResult> openResults;    // answers to OpenPort in turn; when empty, opens succeed
  std::deque<Answer> answers;            // the user's answers in turn; when empty, Cancel
  std::function<void()> duringQuestion;  // runs inside AskRetry, as events in its nested loop
  // What comes back as the echo of a packet; a garbled line returns something else.
  std::function<Bytes(const Bytes& packet)> echo = [](const Bytes& packet) { return packet; };
  // Sees each receive notification's buffer just before the machine does (for observers that
  // judge the replies independently of the machine).
  std::function<void(const Bytes& delivered)> beforeNotify;

  // ---- What the machine did.
  std::vector<Bytes> sent;
  std::size_t sentTaken = 0;             // sent[0..sentTaken) were taken by TakeSent
  std::vector<int> thresholds;
  std::vector<std::chrono::milliseconds> timerStarts;
  int timerStops = 0;
  std::vector<int> openedPorts;
  int portCloses = 0;
  int discards = 0;                      // ReadAll calls made by the machine itself
  std::vector<std::string> captions;
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::string> questions;
  int dialogCloses = 0;
  int sendsWhileClosed = 0;

  // ---- The line's own state.
  bool portOpen = false;
  bool timerRunning = false;
  std::chrono::milliseconds timerInterval{0};
  int threshold = 0;
  Bytes buffer;  // bytes waiting on the port

  // TransferHost
  OpenResult OpenPort(int portNumber) override {
    openedPorts.push_back(portNumber);
    OpenResult result{true, {}};
    if (unplugged_) {
      result = OpenResult{false, unplugReason_};
    } else if (!openResults.empty()) {
      result = openResults.front();
      openResults.pop_front();
    }
    portOpen = result.ok;
    if (portOpen) buffer.clear();
    return result;
  }
  bool IsPortOpen() const override { return portOpen; }
  void ClosePort() override {
    ++portCloses;
    portOpen = false;
    buffer.clear();
  }
  void Send(std::span<const std::uint8_t> packet) override {
    sent.emplace_back(packet.begin(), packet.end());
    if (!portOpen) {
      ++sendsWhileClosed;
      return;
    }
    const Bytes echoed = echo(sent.back());
    buffer.insert(buffer.end(), echoed.begin(), echoed.end());
  }
  void SetReceiveThreshold(int bytes) override {
    thresholds.push_back(bytes);
    threshold = bytes;
  }
  std::vector<std::uint8_t> ReadAll() override {
    ++discards;
    return std::exchange(buffer, {});
  }
  void StartTimer(std::chrono::milliseconds interval) override {
    timerStarts.push_back(interval);
    timerRunning = true;
    timerInterval = interval;
  }
  void StopTimer() override {
    ++timerStops;
    timerRunning = false;
  }
  void SetCaption(std::string_view caption) override { captions.emplace_back(caption); }
  void SetProgress(double fraction, std::string_view label) override { progress.emplace_back(fraction, label); }
  void ShowError(std::string_view text, std::string_view detail) override { errors.emplace_back(text, detail); }
  Answer AskRetry(std::string_view text) override {
    questions.emplace_back(text);
    if (duringQuestion) duringQuestion();
    if (answers.empty()) return Answer::Cancel;
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void CloseDialog() override { ++dialogCloses; }

  // ---- Driving the machine as the port and the timer would.

  // Bytes arrive from the radio. A notification carries the whole buffer once the armed
  // threshold is reached. Returns whether a notification was delivered.
  bool Give(TransferMachine& machine, std::span<const std::uint8_t> bytes) {
    if (!portOpen) return false;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (threshold <= 0 || buffer.size() < static_cast<std::size_t>(threshold)) return false;
    Notify(machine);
    return true;
  }
  // Bytes arrive but stay below any threshold check: noise on the line.
  void Put(std::span<const std::uint8_t> bytes) {
    if (portOpen) buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  }
  // A notification with whatever is buffered, whatever the threshold (an adapter fault).
  void Notify(TransferMachine& machine) {
    const Bytes delivered = std::exchange(buffer, {});
    if (beforeNotify) beforeNotify(delivered);
    machine.OnReceive(delivered);
  }
  // The interval passes: a tick, if the timer runs. Returns whether a tick was delivered.
  bool Tick(TransferMachine& machine) {
    if (!timerRunning) return false;
    machine.OnTick();
    return true;
  }
  // The device vanishes: the adapter closes the port; reopening fails until Replug.
  void Unplug(std::string reason) {
    portOpen = false;
    buffer.clear();
    unplugged_ = true;
    unplugReason_ = std::move(reason);
  }
  void Replug() { unplugged_ = false; }

  // Packets sent since the last call.
  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> fresh(sent.begin() + static_cast<std::ptrdiff_t>(sentTaken), sent.end());
    sentTaken = sent.size();
    return fresh;
  }

 private:
  bool unplugged_ = false;
  std::string unplugReason_;
};

}  // namespace pemaro::scripted
