// Test helpers around ScriptedLine: a fixture with its own shared state, and scripts written
// as "the tool sends X, the line gives back Y" (the line adds the echo by itself).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_line.h"
#include "shared_state.h"
#include "transfer_machine.h"

namespace pemaro::scripted {

struct Exchange {
  Bytes sends;                  // the one packet the tool must have sent by now
  std::optional<Bytes> reply;   // what the radio answers after the echo; nullopt: silence, a tick
};

// The two exchanges every transfer starts with.
inline std::vector<Exchange> Opening(std::uint8_t formatCode) {
  return {{wire::Handshake(kDefaultServiceModeWord), Bytes{wire::kAck}},
          {wire::Identify(), wire::IdentifyReply(formatCode)}};
}

// Members are public so that scenario tables can hold steps that drive the fixture.
class TransferTest : public ::testing::Test {
 public:
  TransferTest() {
    // Every byte distinct from its neighbours, so any stray write shows.
    for (std::size_t i = 0; i < kImageSize; ++i) shared.TuneData[i] = static_cast<std::uint8_t>(i * 7 + 3);
    before = shared.TuneData;
  }

  void Start(bool reading) {
    shared.IsReading = reading;
    shared.TransferOk = true;  // left over from an earlier dialog; the load must clear it
    machine.Load();
  }

  void Run(const std::vector<Exchange>& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Exchange& step = script[i];
      SCOPED_TRACE("script step " + std::to_string(i) + ", expected " + Hex(step.sends));
      const std::vector<Bytes> sentNow = line.TakeSent();
      ASSERT_EQ(sentNow.size(), 1u);
      EXPECT_EQ(Hex(sentNow[0]), Hex(step.sends));
      if (step.reply) {
        ASSERT_TRUE(line.Give(machine, *step.reply)) << "the reply did not reach the armed threshold";
      } else {
        ASSERT_TRUE(line.Tick(machine)) << "no reply timer was running";
      }
    }
  }

  void Tick() { ASSERT_TRUE(line.Tick(machine)) << "no reply timer was running"; }
  void Give(const Bytes& bytes) { line.Give(machine, bytes); }

  // The question was asked at once (the line answers Cancel by default) and nothing followed it.
  void ExpectAskedAndClosing() {
    EXPECT_EQ(line.questions.size(), 1u);
    EXPECT_TRUE(line.TakeSent().empty());
    EXPECT_TRUE(machine.closeRequested());
  }

  // No question: the handshake went out again at once, counted once more.
  void ExpectSilentRestart(int retryCountAfter) {
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake(kDefaultServiceModeWord)});
    EXPECT_EQ(machine.retryCount(), retryCountAfter);
  }

  bool BandBlockUnchanged() const {
    return std::equal(before.begin() + kBandBlockStart, before.begin() + kBandBlockEnd,
                      shared.TuneData.begin() + kBandBlockStart);
  }

  // Whatever a scenario did, the dialog's unload leaves the same things behind.
  void TearDown() override {
    machine.Unload();
    EXPECT_FALSE(shared.IsReading);
    EXPECT_FALSE(line.portOpen);
    EXPECT_FALSE(line.timerRunning);
    EXPECT_EQ(line.sendsWhileClosed, 0);
    for (std::size_t i = 0; i < kImageSize; ++i) {
      if (i >= kBandBlockStart && i < kBandBlockEnd) continue;
      ASSERT_EQ(shared.TuneData[i], before[i]) << "image byte " << i << " outside the band block changed";
    }
  }

  SharedState shared;
  ScriptedLine line;
  TransferMachine machine{shared, line, std::string(kDefaultServiceModeWord)};
  TuneImage before{};
};

template <class Param>
class TransferTestP : public TransferTest, public ::testing::WithParamInterface<Param> {};

}  // namespace pemaro::scripted
