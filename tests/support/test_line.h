// What every test rig of the transfer machine shares: it carries out the machine's actions the
// way the transfer runner does (in order, an open's answer queued behind the rest), keeps a
// port, a receive threshold and a timer as the real ones behave, and records everything the
// machine asked for. The rigs differ only in where sent bytes go and when events come back
// (a scripted line: at once, as the test gives them; a line in simulated time: byte by byte to
// a simulated radio), and say so through the hooks. Free of any test framework, so the fuzz
// harness uses it as well.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "transfer_machine.h"

namespace pemaro::scripted {

class TestLine {
 public:
  explicit TestLine(ServiceModeWord serviceModeWord = ServiceModeWord::standard()) : machine(serviceModeWord) {}
  virtual ~TestLine() = default;
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;

  TransferMachine machine;

  // ---- What the world does.
  // Answers to OpenPort in turn (ok, reason); when empty, opens succeed.
  std::deque<std::pair<bool, std::string>> openResults;

  // ---- What the machine did.
  std::vector<Action> actions;  // every action, in order
  std::vector<Bytes> sent;      // every packet, whether or not the port was open
  std::vector<int> thresholds;
  std::vector<std::chrono::milliseconds> timerStarts;
  int timerStops = 0;
  int opens = 0;
  int closes = 0;
  int drops = 0;                         // DropInput actions
  std::vector<std::string> failedOpens;  // the reason of every open that failed
  std::vector<Direction> captions;
  std::vector<double> progress;
  std::vector<Question> questions;
  std::vector<TransferFailure> askedFailures;  // what each question said had failed
  std::vector<action::Restart> restarts;       // every silent restart, in order
  std::optional<TransferResult> result;        // from Finish
  int finishes = 0;
  int sendsWhileClosed = 0;
  int actionsAfterFinish = 0;

  // ---- The port, the receive threshold and the timer.
  bool portOpen = false;
  bool portOpenAtFinish = false;
  int threshold = 0;
  bool timerRunning = false;
  bool timerRunningAtFinish = false;
  std::chrono::milliseconds timerInterval{0};

  // Carries out a batch of actions, then lets the rig deliver what became due.
  void Run(Actions batch) {
    carryOut(std::move(batch), [this](Action& next) { return Do(next); });
    AfterBatch();
  }

 protected:
  // The answer to an open: the next of openResults, or a success. Nothing: the open stays
  // pending until the test answers it.
  virtual std::optional<std::pair<bool, std::string>> NextOpenResult() {
    if (openResults.empty()) return std::pair<bool, std::string>{true, {}};
    auto next = std::move(openResults.front());
    openResults.pop_front();
    return next;
  }
  // Drops what the port has buffered.
  virtual void DropBuffered() = 0;
  // Puts a packet on the line; called only while the port is open.
  virtual void Transmit(const Bytes& packet) = 0;
  virtual void Armed() {}
  virtual void TimerStarted() {}
  virtual void TimerStopped() {}
  virtual void Asked() {}
  virtual void Finished() {}
  virtual void AfterBatch() {}

  // What the host does when the port opens or fails to: it starts with an empty buffer.
  Actions Opened(bool ok, const std::string& reason) {
    portOpen = ok;
    DropBuffered();
    if (!ok) failedOpens.push_back(reason);
    return machine.onPortOpened(ok, reason);
  }

 private:
  Actions Do(const Action& next) {
    if (finishes > 0) ++actionsAfterFinish;
    actions.push_back(next);
    return std::visit(
        [this](const auto& a) -> Actions {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, action::OpenPort>) {
            ++opens;
            const auto opened = NextOpenResult();
            if (!opened) return {};
            return Opened(opened->first, opened->second);
          } else if constexpr (std::is_same_v<A, action::ClosePort>) {
            ++closes;
            portOpen = false;  // bytes already written still leave: the close drains them
            DropBuffered();
          } else if constexpr (std::is_same_v<A, action::DropInput>) {
            ++drops;
            DropBuffered();
          } else if constexpr (std::is_same_v<A, action::Send>) {
            sent.push_back(a.packet);
            if (!portOpen) {
              ++sendsWhileClosed;
              return {};
            }
            Transmit(a.packet);
          } else if constexpr (std::is_same_v<A, action::ArmReceive>) {
            thresholds.push_back(a.bytes);
            threshold = a.bytes;
            if (threshold == 0) DropBuffered();  // nothing awaited: arriving bytes are dropped
            Armed();
          } else if constexpr (std::is_same_v<A, action::StartTimer>) {
            timerStarts.push_back(a.interval);
            timerRunning = true;
            timerInterval = a.interval;
            TimerStarted();
          } else if constexpr (std::is_same_v<A, action::StopTimer>) {
            ++timerStops;
            timerRunning = false;
            TimerStopped();
          } else if constexpr (std::is_same_v<A, action::ShowCaption>) {
            captions.push_back(a.direction);
          } else if constexpr (std::is_same_v<A, action::ShowProgress>) {
            progress.push_back(a.fraction);
          } else if constexpr (std::is_same_v<A, action::Restart>) {
            restarts.push_back(a);
          } else if constexpr (std::is_same_v<A, action::Ask>) {
            questions.push_back(a.question);
            askedFailures.push_back(a.failure);
            Asked();
          } else if constexpr (std::is_same_v<A, action::Finish>) {
            ++finishes;
            result = a.result;
            portOpenAtFinish = portOpen;
            timerRunningAtFinish = timerRunning;
            timerRunning = false;  // the runner stops its timer when a transfer finishes
            TimerStopped();
            Finished();
          }
          return {};
        },
        next);
  }
};

}  // namespace pemaro::scripted
