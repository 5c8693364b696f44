// The fixture of the scripted transfer tests: a ScriptedLine, scripts written as "the tool
// sends X, the radio answers Y" (the line adds the echo by itself), and the checks every
// scenario ends with.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_line.h"
#include "transfer_machine.h"

namespace pemaro::scripted {

using namespace std::chrono_literals;

struct Exchange {
  Bytes sends;                 // the one packet the tool must have sent by now
  std::optional<Bytes> reply;  // what the radio answers after the echo; nullopt: silence, a tick
};

// What every write asks for: edition KB with its mark, then bytes nobody writes; each distinct,
// so a packet that takes one byte too many shows.
inline const BandBlock kRequestBlock{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 'T',  0xA1,
                                     0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
// What the radio holds in the read rows.
inline const Bytes kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x45, 0x01,
                               0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

inline BandBlock ToBlock(const Bytes& bytes) {
  BandBlock block{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return block;
}

// The two exchanges every transfer starts with.
inline std::vector<Exchange> Opening(std::uint8_t formatCode = 3) {
  return {{wire::Handshake(), Bytes{wire::kAck}}, {wire::Identify(), wire::IdentifyReply(formatCode)}};
}

// Up to and including the good answer to the acknowledge; the next packet sent is the read
// request or the write packet.
inline std::vector<Exchange> UpToBlockPacket(std::uint8_t formatCode = 3) {
  std::vector<Exchange> script = Opening(formatCode);
  script.push_back({wire::Acknowledge(), Bytes{wire::kAck}});
  return script;
}

// A whole good exchange with a format-3 radio and no mark: a write sends 6 bytes.
inline std::vector<Exchange> FullScript(Direction direction) {
  std::vector<Exchange> script = UpToBlockPacket();
  if (direction == Direction::Read) {
    script.push_back({wire::ReadRequest(), wire::ReadReply(kRadioBlock)});
  } else {
    script.push_back({wire::WritePacket(kRequestBlock, 6), Bytes{wire::kAck}});
  }
  return script;
}

inline std::string DirectionName(Direction direction) { return direction == Direction::Read ? "Read" : "Write"; }

// Members are public so that scenario tables can hold steps that drive the fixture.
class TransferTest : public ::testing::Test {
 public:
  void Start(Direction direction, bool withEditionMark = false) {
    line.Start(TransferRequest{direction, kRequestBlock, withEditionMark});
  }

  void Run(const std::vector<Exchange>& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Exchange& step = script[i];
      SCOPED_TRACE("script step " + std::to_string(i) + ", expected " + Hex(step.sends));
      const std::vector<Bytes> sentNow = line.TakeSent();
      ASSERT_EQ(sentNow.size(), 1u);
      EXPECT_EQ(Hex(sentNow[0]), Hex(step.sends));
      if (step.reply) {
        ASSERT_TRUE(line.Give(*step.reply)) << "the reply did not reach the armed threshold";
      } else {
        ASSERT_TRUE(line.Tick()) << "no reply timer was running";
      }
    }
  }

  void Tick() { ASSERT_TRUE(line.Tick()) << "no reply timer was running"; }

  // The end packet's echo came alone; the line stays quiet for its moment and the transfer ends.
  void EndQuietly() {
    EXPECT_EQ(phaseName(line.machine.phase()), "Ending");
    EXPECT_EQ(line.timerInterval, kEndQuiet);
    EXPECT_EQ(line.threshold, 1) << "any byte now is one too many";
    Tick();
    ASSERT_TRUE(line.result.has_value());
  }

  // The question was asked at once, nothing was sent with it, and the machine waits for it.
  void ExpectAsked() {
    EXPECT_EQ(line.questions, std::vector<Question>{Question::Retry});
    EXPECT_TRUE(line.TakeSent().empty());
    EXPECT_EQ(phaseName(line.machine.phase()), "Asking");
    EXPECT_FALSE(line.timerRunning) << "no time-out runs while the user decides";
    EXPECT_EQ(line.threshold, 0) << "nothing piles up while the user decides";
  }

  // No question: the handshake went out again at once, counted once more.
  void ExpectSilentRestart(int retryCountAfter) {
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
    EXPECT_EQ(phaseName(line.machine.phase()), "Handshake");
    EXPECT_EQ(line.machine.retryCount(), retryCountAfter);
    EXPECT_EQ(line.threshold, 8);
    EXPECT_EQ(line.timerInterval, kReplyTimeout);
  }

  // Answers Cancel to an open question and lets the close tick pass.
  void CancelAndFinish() {
    line.Answer(Answer::Cancel);
    EXPECT_FALSE(line.portOpen) << "Cancel closes the port";
    EXPECT_EQ(phaseName(line.machine.phase()), "Closing");
    EXPECT_EQ(line.timerInterval, kCloseDelay);
    Tick();
    ASSERT_TRUE(line.result.has_value());
    EXPECT_EQ(OutcomeName(line.result->outcome), "Cancelled");
  }

  // Whatever a scenario did: nothing went into a closed port, nothing followed Finish, and a
  // transfer that ended (or is closed now) left no port open, no timer running and no block.
  void TearDown() override {
    if (line.finishes == 0) line.Close();
    // A close while a reply is awaited lets that wait end first.
    if (line.finishes == 0 && line.timerRunning) Tick();
    EXPECT_EQ(line.finishes, 1);
    EXPECT_EQ(line.sendsWhileClosed, 0);
    EXPECT_EQ(line.actionsAfterFinish, 0);
    EXPECT_FALSE(line.portOpen);
    EXPECT_FALSE(line.timerRunning);
    EXPECT_EQ(phaseName(line.machine.phase()), "Finished");
    if (line.result && line.result->outcome != Outcome::Ok) {
      EXPECT_EQ(line.result->block, BandBlock{}) << "only a successful read gives a block";
    }
  }

  ScriptedLine line;
};

template <class Param>
class TransferTestP : public TransferTest, public ::testing::WithParamInterface<Param> {};

}  // namespace pemaro::scripted
