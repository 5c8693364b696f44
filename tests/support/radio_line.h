// A serial line in simulated time between a TransferMachine and a SimRadio, for judging the
// machine by what the radio received and stored rather than by the machine's own rules.
//
// Both directions run at 9600 baud 8N1, one byte every kByteTime. The tool's packets go out
// byte by byte, one after the other; each byte reaches the radio when it has been sent, and
// its echo comes back at that moment. The radio sends its reply after the packet's last byte
// (and replyDelay), its bytes one after the other and behind any it is still sending. Stray
// bytes arrive exactly when scheduled, so they can fall anywhere, between a notification and
// the next packet's echo too.
//
// A TestLine: it carries out the machine's actions as the transfer runner does. DropInput drops
// whatever was received, Send writes and drops nothing; a notification carries every byte
// buffered once the threshold was reached (after notifyLatency, the time the host takes to
// read); with no threshold armed arriving bytes are dropped; the timer ticks every interval
// while it runs; the question is answered answerDelay after it was asked. Free of any test
// framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "scripted_line.h"
#include "sim_radio.h"
#include "test_line.h"
#include "transfer_machine.h"

namespace pemaro::scripted {

using Micros = std::int64_t;
inline constexpr Micros kByteTime = 1042;  // ten bits at 9600 baud
inline constexpr Micros kMilli = 1000;

// Where a byte in the tool's receive buffer came from.
struct LineByte {
  enum class Source { Echo, Reply, Stray };
  std::uint8_t value = 0;
  Source source = Source::Stray;
  int packet = -1;       // Echo: the index of the tool's packet (in sent) it echoes; Reply: the
                         // packet the radio answered, if the radio framed that packet whole
  bool garbled = false;  // an echo byte the line changed
  int exchange = -1;     // Reply: the index in radioLog of the exchange it answers
};

// Extra bytes tied to the radio's answer to a packet.
struct Stray {
  std::uint8_t answerTo = 0;  // the first byte of the packet whose answer anchors them
  int occurrence = 1;         // to the n-th such answer
  // Appended: the radio sends them right behind its answer, on the same serial line.
  // Otherwise they arrive `offset` after the answer's last byte did, a byte time apart.
  bool appended = false;
  Micros offset = 0;
  Bytes bytes;
};

// Every packet the radio framed, with what it answered (nothing, for some), in order.
struct RadioExchange {
  Bytes packet;
  Bytes reply;
  int toolPacket = -1;     // the index in sent of the tool's packet that completed it
  bool lostAByte = false;  // the line lost a byte of this answer (SimConfig::dropByteInReplyTo)
};

class RadioLine : public TestLine {
 public:
  explicit RadioLine(sim::SimConfig radioConfig, ServiceModeWord serviceModeWord = ServiceModeWord::standard())
      : TestLine(serviceModeWord), radio(std::move(radioConfig)), serviceModeWord_(serviceModeWord) {}

  sim::SimRadio radio;

  // ---- The world: set before or during a run.
  Micros notifyLatency = 0;
  Micros answerDelay = 300 * kMilli;
  Micros replyDelay = 0;                 // from a packet's last byte to the radio's reply
  Micros quietResync = 100 * kMilli;     // the radio drops a partial packet after this much quiet
  std::optional<std::string> unplugged;  // opens fail with this reason
  std::deque<Answer> answers;            // in turn; when empty, Cancel
  std::vector<Stray> strays;
  // Changes the echo of the next packet sent, once: 0 first byte lost, 1 last byte lost,
  // 2 first byte flipped, 3 last byte flipped, 4 the whole echo lost.
  std::optional<int> garbleNextEcho;
  // Runs after every event the machine took (for invariant checks).
  std::function<void()> afterEvent;

  // ---- What happened.
  Micros now = 0;
  std::vector<RadioExchange> radioLog;
  std::vector<std::vector<LineByte>> deliveries;
  std::vector<int> deliveryPacket;        // the index in sent of the last packet before each delivery
  std::vector<std::size_t> questionSent;  // for each question, how many packets had been sent
  std::vector<Answer> answered;
  int straysFired = 0;
  bool closedByUser = false;
  bool questionOpen = false;
  std::vector<LineByte> buffer;

  // ---- Driving.
  void Start(const TransferRequest& request) { Run(machine.start(request)); }
  // A further transfer on the same line and radio, as a job runs its next stage: a machine of its
  // own; what the world does and what happened so far stay, the result and its counts start anew.
  void StartNext(const TransferRequest& request) {
    machine = TransferMachine(serviceModeWord_);
    result.reset();
    finishes = 0;
    actionsAfterFinish = 0;
    closedByUser = false;
    portOpenAtFinish = false;
    timerRunningAtFinish = false;
    Start(request);
  }
  void Close() {
    closedByUser = true;
    Run(machine.close());
  }
  // The device vanishes: the port closes under the machine, whatever it had not sent yet is
  // lost, and opens fail until Replug.
  void LosePort(const std::string& reason) {
    portOpen = false;
    buffer.clear();
    for (auto it = events_.begin(); it != events_.end();) {
      it = std::holds_alternative<TxDone>(it->second) ? events_.erase(it) : std::next(it);
    }
    txFree_ = now;
    unplugged = reason;
    machine.onPortLost(reason);
    if (afterEvent) afterEvent();
  }
  // The device is back, on a new line: the radio drops a packet it had only in part.
  void Replug() {
    if (!unplugged) return;
    unplugged.reset();
    radio.Reconnect();
  }
  // Stray bytes arriving from now on, a byte time apart.
  void StrayNow(const Bytes& bytes) {
    Micros at = now;
    for (std::uint8_t b : bytes) {
      Schedule(at, Arrive{LineByte{b, LineByte::Source::Stray, -1, false}});
      at += kByteTime;
    }
  }

  // Runs the events due up to now + span.
  void RunFor(Micros span) { RunUntil(now + span); }
  void RunUntil(Micros until) {
    while (!events_.empty() && events_.begin()->first.first <= until) {
      auto first = events_.begin();
      now = first->first.first;
      const Event event = std::move(first->second);
      events_.erase(first);
      Handle(event);
    }
    now = std::max(now, until);
  }
  // Runs until the transfer finishes or `limit` of simulated time has passed; then lets the
  // bytes already written reach the radio. Returns whether it finished.
  bool RunUntilFinished(Micros limit) {
    const Micros until = now + limit;
    while (finishes == 0 && !events_.empty() && events_.begin()->first.first <= until)
      RunUntil(events_.begin()->first.first);
    RunFor(100 * kMilli);
    return finishes > 0;
  }

  // How many answers the radio has given to packets starting with `kind`.
  int AnswersTo(std::uint8_t kind) const {
    const auto found = answersTo_.find(kind);
    return found == answersTo_.end() ? 0 : found->second;
  }

  // How many bytes of the radio's answer in radioLog[exchange] reached the tool in a notification.
  std::size_t Delivered(std::size_t exchange) const {
    std::size_t count = 0;
    for (const std::vector<LineByte>& delivery : deliveries) {
      count += static_cast<std::size_t>(std::count_if(delivery.begin(), delivery.end(), [&](const LineByte& b) {
        return b.exchange == static_cast<int>(exchange);
      }));
    }
    return count;
  }

  // The write packets the radio received, whole.
  std::vector<RadioExchange> RadioWrites() const {
    std::vector<RadioExchange> writes;
    for (const RadioExchange& e : radioLog) {
      if (!e.packet.empty() && e.packet[0] == 0x57) writes.push_back(e);
    }
    return writes;
  }

 private:
  struct TxDone {
    std::uint8_t byte;
    int packet;
    int garble;  // -1: none
    bool first, last;
  };
  struct Arrive {
    LineByte byte;
  };
  struct NotifyCheck {};
  struct Tick {
    int generation;
  };
  struct AnswerEvent {
    Answer answer;
  };
  using Event = std::variant<TxDone, Arrive, NotifyCheck, Tick, AnswerEvent>;

  void Schedule(Micros at, Event event) { events_.emplace(std::make_pair(at, seq_++), std::move(event)); }

  // A byte the radio sends, ready at `ready`: it arrives once the radio's earlier bytes have.
  void FromRadio(Micros ready, LineByte byte) {
    const Micros at = std::max(ready, radioFree_ + kByteTime);
    radioFree_ = at;
    Schedule(at, Arrive{byte});
  }

  void Handle(const Event& event) {
    std::visit(
        [this](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, TxDone>) {
            OnRadioByte(e);
          } else if constexpr (std::is_same_v<E, Arrive>) {
            if (!portOpen || threshold <= 0) return;  // no port, or nothing awaited: dropped
            buffer.push_back(e.byte);
            if (buffer.size() >= static_cast<std::size_t>(threshold) && !notifyScheduled_) {
              notifyScheduled_ = true;
              Schedule(now + notifyLatency, NotifyCheck{});
            }
          } else if constexpr (std::is_same_v<E, NotifyCheck>) {
            notifyScheduled_ = false;
            if (!portOpen || threshold <= 0 || buffer.size() < static_cast<std::size_t>(threshold)) return;
            deliveries.push_back(std::exchange(buffer, {}));
            deliveryPacket.push_back(static_cast<int>(sent.size()) - 1);
            Bytes bytes;
            for (const LineByte& b : deliveries.back()) bytes.push_back(b.value);
            Run(machine.onReceived(bytes));
          } else if constexpr (std::is_same_v<E, Tick>) {
            if (!timerRunning || e.generation != timerGeneration_) return;
            Schedule(now + interval_, Tick{e.generation});
            Bytes buffered;
            for (const LineByte& b : buffer) buffered.push_back(b.value);
            Run(machine.onTick(buffered));
          } else if constexpr (std::is_same_v<E, AnswerEvent>) {
            questionOpen = false;
            answered.push_back(e.answer);
            Run(machine.onAnswer(e.answer));
          }
        },
        event);
  }

  void OnRadioByte(const TxDone& tx) {
    if (radio.HasPartial() && now - lastRadioInput_ >= quietResync) radio.DropPartial();
    lastRadioInput_ = now;
    const bool lostBefore = radio.ByteLost();
    const sim::ByteResult answer = radio.OnByte(tx.byte);
    const bool dropEcho = tx.garble == 4 || (tx.garble == 0 && tx.first) || (tx.garble == 1 && tx.last);
    if (answer.echo && !dropEcho) {
      LineByte echo{*answer.echo, LineByte::Source::Echo, tx.packet, false};
      if ((tx.garble == 2 && tx.first) || (tx.garble == 3 && tx.last)) {
        echo.value ^= 0x01;
        echo.garbled = true;
      }
      Schedule(now, Arrive{echo});
    }
    // The reply answers the tool's packet only if the radio framed that very packet.
    int answeredPacket = -1;
    if (radio.Received().size() > framed_) {  // this byte completed a packet
      framed_ = radio.Received().size();
      radioLog.push_back({radio.Received().back(), answer.reply, tx.packet, !lostBefore && radio.ByteLost()});
      if (radio.Received().back() == sent[static_cast<std::size_t>(tx.packet)]) answeredPacket = tx.packet;
    }
    if (answer.reply.empty()) return;
    Micros ready = now + replyDelay + kByteTime;
    const int exchange = static_cast<int>(radioLog.size()) - 1;
    for (std::uint8_t b : answer.reply) {
      FromRadio(ready, LineByte{b, LineByte::Source::Reply, answeredPacket, false, exchange});
      ready += kByteTime;
    }
    const Micros answerEnd = radioFree_;
    const std::uint8_t kind = radio.Received().back().front();
    const int occurrence = ++answersTo_[kind];
    for (const Stray& stray : strays) {
      if (stray.answerTo != kind || stray.occurrence != occurrence) continue;
      ++straysFired;
      Micros at = stray.appended ? answerEnd + kByteTime : answerEnd + stray.offset;
      for (std::uint8_t b : stray.bytes) {
        const LineByte extra{b, LineByte::Source::Stray, -1, false};
        if (stray.appended) {
          FromRadio(at, extra);
        } else {
          Schedule(at, Arrive{extra});
        }
        at += kByteTime;
      }
    }
  }

  std::optional<std::pair<bool, std::string>> NextOpenResult() override {
    if (unplugged) return std::pair<bool, std::string>{false, *unplugged};
    return TestLine::NextOpenResult();
  }
  void DropBuffered() override { buffer.clear(); }
  void Transmit(const Bytes& packet) override {
    const int garble = garbleNextEcho.value_or(-1);
    garbleNextEcho.reset();
    for (std::size_t i = 0; i < packet.size(); ++i) {
      txFree_ = std::max(txFree_, now) + kByteTime;
      Schedule(txFree_, TxDone{packet[i], static_cast<int>(sent.size()) - 1, garble, i == 0, i + 1 == packet.size()});
    }
  }
  void Armed() override {
    if (threshold > 0 && buffer.size() >= static_cast<std::size_t>(threshold) && !notifyScheduled_) {
      notifyScheduled_ = true;  // from the event loop, never inside the handler
      Schedule(now, NotifyCheck{});
    }
  }
  void TimerStarted() override {
    interval_ = std::chrono::duration_cast<std::chrono::microseconds>(timerInterval).count();
    Schedule(now + interval_, Tick{++timerGeneration_});
  }
  void TimerStopped() override { ++timerGeneration_; }
  void Asked() override {
    questionSent.push_back(sent.size());
    questionOpen = true;
    Answer answer = Answer::Cancel;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    Schedule(now + answerDelay, AnswerEvent{answer});
  }
  void AfterBatch() override {
    if (afterEvent) afterEvent();
  }

  std::map<std::pair<Micros, std::uint64_t>, Event> events_;
  std::uint64_t seq_ = 0;
  Micros txFree_ = 0;
  Micros radioFree_ = -kByteTime;
  Micros lastRadioInput_ = 0;
  Micros interval_ = 0;
  int timerGeneration_ = 0;
  bool notifyScheduled_ = false;
  std::map<std::uint8_t, int> answersTo_;
  std::size_t framed_ = 0;
  ServiceModeWord serviceModeWord_;
};

}  // namespace pemaro::scripted
