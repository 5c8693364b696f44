// Missing and wrong replies: silent restarts, the retry question and its answers, and the
// guards that keep late events and a vanished port from doing harm.
#include <functional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace pemaro::scripted {
namespace {

using RetryTest = TransferTest;

// A silent radio: 11 handshakes a second apart, then the question; Retry starts the count
// afresh for 11 more; Cancel closes the port and finishes Cancelled.
TEST_F(RetryTest, SilentRadioIsAskedAfterElevenHandshakes) {
  Start(Direction::Read);
  for (std::size_t round = 0; round < 2; ++round) {
    for (int attempt = 1; attempt <= kSilentRestarts + 1; ++attempt) {
      SCOPED_TRACE("round " + std::to_string(round) + ", handshake " + std::to_string(attempt));
      EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
      EXPECT_EQ(line.questions.size(), round);
      EXPECT_EQ(line.timerInterval, kReplyTimeout);
      EXPECT_EQ(phaseName(line.machine.phase()), "Handshake");
      Tick();
    }
    ASSERT_EQ(line.questions.size(), round + 1);
    EXPECT_EQ(line.questions.back(), Question::Retry);
    EXPECT_EQ(phaseName(line.machine.phase()), "Asking");
    EXPECT_TRUE(line.TakeSent().empty());
    if (round == 0) line.Answer(Answer::Retry);
  }
  CancelAndFinish();
  EXPECT_TRUE(line.TakeSent().empty());
  EXPECT_EQ(line.captions.size(), 1u) << "a restart keeps the caption";
  EXPECT_EQ(line.opens, 1) << "a restart on an open port does not reopen it";
}

// Wrong handshake replies (W), spoilt handshake echoes (E) and time-outs (T) count against
// the same limit.
class MixedHandshakeFailures : public TransferTestP<std::string> {};

TEST_P(MixedHandshakeFailures, AskOnTheEleventhInTotal) {
  const std::string pattern = GetParam();
  ASSERT_EQ(pattern.size(), static_cast<std::size_t>(kSilentRestarts + 1));
  Start(Direction::Write);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(line.machine.retryCount(), static_cast<int>(i));
    switch (pattern[i]) {
      case 'T': Tick(); break;
      case 'W':  // a refusal is one once the line stays quiet behind it
        ASSERT_TRUE(line.Give(Bytes{wire::kNak}));
        EXPECT_TRUE(line.TakeSent().empty()) << "restarted before the line went quiet";
        Tick();
        break;
      default:  // the echo comes back spoilt, the answer is right
        ASSERT_FALSE(line.buffer.empty());
        line.buffer.back() ^= 0x20;
        ASSERT_TRUE(line.Give(Bytes{wire::kAck}));
        break;
    }
  }
  ExpectAsked();
  EXPECT_EQ(line.machine.retryCount(), 0);
  CancelAndFinish();
}

INSTANTIATE_TEST_SUITE_P(Transfer, MixedHandshakeFailures,
                         ::testing::Values("WWWWWWWWWWW", "TWTWTWTWTWT", "WTWTWTWTWTW", "TTTTTTTTTTW", "WWWWWWWWWWT",
                                           "EEEEEEEEEEE", "TEWTEWTEWTE"),
                         [](const auto& param) { return param.param; });

// What a failed handshake showed on the line, as the words for it are made from: only the radio's
// refusal byte alone behind an intact echo is a refusal; bytes the line changed are a garbled
// line; a byte put in among right ones is a wrong reply.
struct HandshakeFaultRow {
  const char* name;
  std::function<Bytes(const Bytes&)> echo;  // what comes back for the handshake
  Bytes answer;                             // then this, then quiet until the time-out
  ReplyFault fault;
};
void PrintTo(const HandshakeFaultRow& row, std::ostream* os) { *os << row.name; }

class HandshakeFault : public TransferTestP<HandshakeFaultRow> {};

TEST_P(HandshakeFault, NamesWhatTheLineShowed) {
  const HandshakeFaultRow& row = GetParam();
  line.echo = row.echo;
  Start(Direction::Read);
  ASSERT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
  line.Give(row.answer);
  if (line.TakeSent().empty()) {  // the line is quiet behind what came: the time-out decides
    Tick();
    ASSERT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
  }
  EXPECT_EQ(replyFaultName(line.machine.lastFault()), replyFaultName(row.fault));
  EXPECT_EQ(line.machine.retryCount(), 1) << "counted once, whatever the words";
}

const auto kIntact = [](const Bytes& packet) { return packet; };
const auto kLevel = [](std::uint8_t level) {
  return [level](const Bytes& packet) { return Bytes(packet.size(), level); };
};

INSTANTIATE_TEST_SUITE_P(
    Transfer, HandshakeFault,
    ::testing::Values(
        HandshakeFaultRow{"TheRefusalByte", kIntact, Bytes{wire::kNak}, ReplyFault::Refused},
        HandshakeFaultRow{"OnesForTheAnswer", kIntact, Bytes{0xFF}, ReplyFault::Garbled},
        HandshakeFaultRow{"ZerosForTheAnswer", kIntact, Bytes{0x00}, ReplyFault::Garbled},
        HandshakeFaultRow{"TheAcknowledgeShiftedABit", kIntact, Bytes{0x0C}, ReplyFault::Garbled},
        HandshakeFaultRow{"ARunOfOnes", kIntact, Bytes(5, 0xFF), ReplyFault::Garbled},
        HandshakeFaultRow{"EchoAndAnswerAllOnes", kLevel(0xFF), Bytes{0xFF}, ReplyFault::Garbled},
        HandshakeFaultRow{"EchoAndAnswerAllZeros", kLevel(0x00), Bytes{0x00}, ReplyFault::Garbled},
        HandshakeFaultRow{"AStrayInFrontOfTheAcknowledge", kIntact, Bytes{0xF0, wire::kAck}, ReplyFault::WrongReply},
        HandshakeFaultRow{"TheRefusalWithAByteBehind", kIntact, Bytes{wire::kNak, 0x33}, ReplyFault::WrongReply},
        HandshakeFaultRow{"NothingAtAll", kIntact, Bytes{}, ReplyFault::NoAnswer}),
    [](const auto& row) { return std::string(row.param.name); });

// A good reply does not reset the count: failures before and after it add up, whichever
// phase they happen in.
TEST_F(RetryTest, CountRunsOnAcrossPhases) {
  Start(Direction::Write);
  std::vector<Exchange> script(4, Exchange{wire::Handshake(), std::nullopt});
  script.push_back({wire::Handshake(), Bytes{wire::kAck}});
  script.push_back({wire::Identify(), std::nullopt});  // the 5th failure, in the identify phase
  for (const Exchange& step : UpToBlockPacket(0)) script.push_back(step);
  script.push_back({wire::WritePacket(kRequestBlock, 3), std::nullopt});  // the 6th, in the write phase
  for (int i = 0; i < 4; ++i) script.push_back({wire::Handshake(), std::nullopt});
  Run(script);
  EXPECT_TRUE(line.questions.empty());
  EXPECT_EQ(line.machine.retryCount(), 10);
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
  Tick();
  ExpectAsked();
}

// The first time-out after the block packet: a read asks at once, a write restarts silently.
class BlockPacketTimeOut : public TransferTestP<Direction> {};

TEST_P(BlockPacketTimeOut, ReadAsksAtOnceWriteRestarts) {
  const bool reading = GetParam() == Direction::Read;
  Start(GetParam());
  Run(UpToBlockPacket());
  EXPECT_EQ(line.machine.retryCount(), reading ? kSilentRestarts : 0);
  EXPECT_EQ(line.TakeSent().size(), 1u);
  Tick();
  if (reading) {
    ExpectAsked();
  } else {
    ExpectSilentRestart(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, BlockPacketTimeOut, ::testing::Values(Direction::Read, Direction::Write),
                         [](const auto& param) { return DirectionName(param.param); });

// A wrong reply in the acknowledge or block phase asks at once and gives no block.
struct WrongBlockRow {
  const char* name;
  Direction direction;
  bool atBlock;  // the answer to the block packet; otherwise the answer to the acknowledge
  Bytes reply;
};

void PrintTo(const WrongBlockRow& row, std::ostream* os) { *os << row.name; }

const WrongBlockRow kWrongBlockRows[] = {
    {"ReadAckAnsweredWrong", Direction::Read, false, {0x15}},
    {"WriteAckAnsweredWithW", Direction::Write, false, {0x57}},
    {"ReadBlockWithWrongMark", Direction::Read, true, wire::ReadReply(kRadioBlock, wire::kNak)},
    {"WritePacketAnsweredWrong", Direction::Write, true, {0x15}},
    {"WritePacketAnsweredWithW", Direction::Write, true, {0x57}},
};

class WrongBlockReply : public TransferTestP<std::tuple<WrongBlockRow, Answer>> {};

TEST_P(WrongBlockReply, AsksAtOnceAndGivesNoBlock) {
  const auto& [row, answer] = GetParam();
  Start(row.direction);
  std::vector<Exchange> script = FullScript(row.direction);
  if (row.atBlock) {
    script.back().reply = row.reply;
  } else {
    script.pop_back();
    script.back().reply = row.reply;
  }
  Run(script);
  const bool wrote = row.atBlock && row.direction == Direction::Write;
  const bool refusal = wrote && row.reply == Bytes{wire::kNak};
  if (refusal) {
    // A refusal counts once the line has stayed quiet behind it for a moment.
    EXPECT_TRUE(line.questions.empty());
    EXPECT_EQ(line.timerInterval, kEndQuiet);
    Tick();
  }
  ExpectAsked();
  EXPECT_NE(line.progress.empty() ? 0.0 : line.progress.back(), 1.0) << "no progress to the end for a block not moved";

  if (answer == Answer::Retry) {
    line.Answer(Answer::Retry);
    EXPECT_EQ(line.machine.retryCount(), 0);
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
    EXPECT_EQ(phaseName(line.machine.phase()), "Handshake");
    EXPECT_EQ(line.timerInterval, kReplyTimeout);
    EXPECT_TRUE(line.timerRunning);
  } else {
    CancelAndFinish();
    ASSERT_TRUE(line.result.has_value());
    EXPECT_EQ(Hex(line.result->written), wrote ? Hex(Bytes(kRequestBlock.begin(), kRequestBlock.begin() + 6)) : "")
        << "written names the data bytes of a write packet that went out";
    EXPECT_EQ(line.result->writeFate, refusal ? WriteFate::Refused : (wrote ? WriteFate::Unknown : WriteFate::NotSent));
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, WrongBlockReply,
                         ::testing::Combine(::testing::ValuesIn(kWrongBlockRows),
                                            ::testing::Values(Answer::Retry, Answer::Cancel)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == Answer::Retry ? "_Retry" : "_Cancel");
                         });

// The one byte behind the write packet's echo: the refusal byte, once the line stays quiet behind
// it, is the radio saying no; any other is the line changing the radio's answer, and the block
// may well have been stored.
struct WriteAnswerRow {
  const char* name;
  std::uint8_t answer;
  ReplyFault fault;
  WriteFate fate;
};

void PrintTo(const WriteAnswerRow& row, std::ostream* os) { *os << row.name; }

class WriteAnswer : public TransferTestP<WriteAnswerRow> {};

TEST_P(WriteAnswer, OnlyTheRefusalByteIsARefusal) {
  const WriteAnswerRow& row = GetParam();
  Start(Direction::Write);
  std::vector<Exchange> script = FullScript(Direction::Write);
  script.back().reply = Bytes{row.answer};
  Run(script);
  if (row.fault == ReplyFault::Refused) {
    EXPECT_TRUE(line.questions.empty()) << "a refusal waits a moment for what follows it";
    Tick();
  }
  ExpectAsked();
  EXPECT_EQ(replyFaultName(line.machine.lastFault()), replyFaultName(row.fault));
  CancelAndFinish();
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(line.result->writeFate, row.fate);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, WriteAnswer,
    ::testing::Values(WriteAnswerRow{"TheRefusalByte", wire::kNak, ReplyFault::Refused, WriteFate::Refused},
                      WriteAnswerRow{"TheAcknowledgeShiftedABit", 0x0C, ReplyFault::Garbled, WriteFate::Unknown},
                      WriteAnswerRow{"Ones", 0xFF, ReplyFault::Garbled, WriteFate::Unknown},
                      WriteAnswerRow{"Zeros", 0x00, ReplyFault::Garbled, WriteFate::Unknown},
                      WriteAnswerRow{"TheWriteMark", 0x57, ReplyFault::Garbled, WriteFate::Unknown}),
    [](const auto& row) { return std::string(row.param.name); });

// A write retried after its packet went out: the second packet's refusal says the radio's block
// is untouched only when the first packet's fate was settled as a refusal too.
struct RetriedWriteRow {
  const char* name;
  Bytes firstReply;  // after the first write packet's echo
  bool firstRefused;
  WriteFate fate;
};

void PrintTo(const RetriedWriteRow& row, std::ostream* os) { *os << row.name; }

class RetriedWrite : public TransferTestP<RetriedWriteRow> {};

TEST_P(RetriedWrite, ARefusalLeavesTheBlockUntouchedOnlyIfEveryPacketWasRefused) {
  const RetriedWriteRow& row = GetParam();
  Start(Direction::Write);
  std::vector<Exchange> first = FullScript(Direction::Write);
  first.back().reply = row.firstReply;
  Run(first);
  if (row.firstRefused) Tick();  // the quiet behind a refusal
  ASSERT_EQ(line.questions.size(), 1u);
  line.Answer(Answer::Retry);
  std::vector<Exchange> second = FullScript(Direction::Write);
  second.back().reply = Bytes{wire::kNak};
  Run(second);
  Tick();
  ASSERT_EQ(line.questions.size(), 2u);
  CancelAndFinish();
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(line.result->writeFate, row.fate);
}

INSTANTIATE_TEST_SUITE_P(Transfer, RetriedWrite,
                         ::testing::Values(
                             // Acknowledged with a stray byte behind: the radio may well have stored the first packet.
                             RetriedWriteRow{"FirstInDoubt", Bytes{wire::kAck, 0x55}, false, WriteFate::Unknown},
                             RetriedWriteRow{"FirstRefusedToo", Bytes{wire::kNak}, true, WriteFate::Refused}),
                         [](const auto& row) { return std::string(row.param.name); });

// While the question is open, ticks, late replies and a reopened port do nothing: no second
// question, no restart, and no transfer finishing behind the question.
struct QuestionRow {
  const char* name;
  Direction direction;
  std::function<void(TransferTest&)> reachQuestion;
  Bytes lateBytes;  // arrive during the question: a good answer to the packet last sent, with its echo
};

void PrintTo(const QuestionRow& row, std::ostream* os) { *os << row.name; }

const QuestionRow kQuestionRows[] = {
    {"ElevenTimeOuts", Direction::Write,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) t.Tick();
     },
     Concat(wire::Handshake(), Bytes{wire::kAck})},
    {"ElevenWrongHandshakes", Direction::Write,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) {
         t.line.Give(Bytes{wire::kNak});
         t.Tick();
       }
     },
     Concat(wire::Handshake(), Bytes{wire::kAck})},
    {"ReadRequestTimeOut", Direction::Read,
     [](TransferTest& t) {
       t.Run(UpToBlockPacket());
       t.Tick();
     },
     Concat(wire::ReadRequest(), wire::ReadReply(kRadioBlock))},
    {"WrongReadBlock", Direction::Read,
     [](TransferTest& t) {
       std::vector<Exchange> script = UpToBlockPacket();
       script.push_back({wire::ReadRequest(), wire::ReadReply(kRadioBlock, wire::kNak)});
       t.Run(script);
     },
     Concat(wire::ReadRequest(), wire::ReadReply(kRadioBlock))},
};

class QuestionOpen : public TransferTestP<QuestionRow> {};

TEST_P(QuestionOpen, TicksAndLateRepliesDoNothing) {
  const QuestionRow& row = GetParam();
  Start(row.direction);
  row.reachQuestion(*this);
  ASSERT_EQ(line.questions.size(), 1u) << "the question was not asked";
  const std::size_t actionsBefore = line.actions.size();
  const int countBefore = line.machine.retryCount();

  line.Run(line.machine.onReceived(row.lateBytes));
  line.Run(line.machine.onTick());
  line.Run(line.machine.onTick());
  line.Run(line.machine.onPortOpened(true));
  line.Run(line.machine.onReceived(row.lateBytes));
  EXPECT_EQ(line.actions.size(), actionsBefore) << "last: " << Describe(line.actions.back());
  EXPECT_EQ(phaseName(line.machine.phase()), "Asking");
  EXPECT_EQ(line.machine.retryCount(), countBefore);

  CancelAndFinish();
  EXPECT_EQ(line.questions.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transfer, QuestionOpen, ::testing::ValuesIn(kQuestionRows),
                         [](const auto& param) { return std::string(param.param.name); });

// A restart starts clean: bytes waiting from the failed exchange go with the restart's send,
// and the fresh handshake is answered as any first one.
struct RestartRow {
  const char* name;
  std::function<void(TransferTest&)> fail;  // from the first handshake sent to a restart
};

void PrintTo(const RestartRow& row, std::ostream* os) { *os << row.name; }

const RestartRow kRestartRows[] = {
    {"TimeOut",
     [](TransferTest& t) {
       t.line.Put(Bytes{0x15, 0x00, 0x06});
       t.Tick();
     }},
    {"RetryAfterQuestion",
     [](TransferTest& t) {
       std::vector<Exchange> script = Opening();
       script.push_back({wire::Acknowledge(), Bytes{wire::kNak}});
       t.Run(script);
       t.line.Answer(Answer::Retry);
     }},
    {"PortReopened",
     [](TransferTest& t) {
       t.line.LosePort("gone");
       t.Tick();
     }},
};

class Restart : public TransferTestP<RestartRow> {};

TEST_P(Restart, BeginsAfreshWithTheHandshake) {
  Start(Direction::Read);
  GetParam().fail(*this);
  const std::vector<Bytes> sent = line.TakeSent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), wire::Handshake());
  EXPECT_EQ(phaseName(line.machine.phase()), "Handshake");
  ASSERT_TRUE(line.Give(Bytes{wire::kAck}));
  const std::vector<Exchange> full = FullScript(Direction::Read);
  Run(std::vector<Exchange>(full.begin() + 1, full.end()));
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  EndQuietly();
  EXPECT_EQ(OutcomeName(line.result->outcome), "Ok");
  EXPECT_EQ(line.result->block, ToBlock(kRadioBlock));
}

INSTANTIATE_TEST_SUITE_P(Transfer, Restart, ::testing::ValuesIn(kRestartRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The device vanishes and the port closes under the machine. The next restart opens it again;
// when that fails the transfer ends with the port failure and both reasons, instead of
// sending into a closed port for ever. If the device is back, the transfer goes on to a good end.
struct VanishRow {
  const char* name;
  Direction direction;
  std::function<void(TransferTest&)> reachWait;  // up to a reply being awaited
  std::vector<Answer> answers;                   // to the questions before the restart
};

void PrintTo(const VanishRow& row, std::ostream* os) { *os << row.name; }

const VanishRow kVanishRows[] = {
    {"TimeOutDuringHandshake", Direction::Write, [](TransferTest&) {}, {}},
    {"TimeOutAfterWritePacket", Direction::Write, [](TransferTest& t) { t.Run(UpToBlockPacket()); }, {}},
    {"RetryAfterReadRequestTimeOut",
     Direction::Read,
     [](TransferTest& t) { t.Run(UpToBlockPacket()); },
     {Answer::Retry}},
    {"RetryAfterEleventhTimeOut",
     Direction::Read,
     [](TransferTest& t) {
       for (int i = 0; i < kSilentRestarts; ++i) t.Tick();
     },
     {Answer::Retry}},
};

class PortVanishes : public TransferTestP<std::tuple<VanishRow, bool>> {};

TEST_P(PortVanishes, RestartReopensOrGivesUp) {
  const auto& [row, deviceBack] = GetParam();
  Start(row.direction);
  row.reachWait(*this);
  line.TakeSent();
  const std::size_t actionsBefore = line.actions.size();
  line.LosePort("/dev/ttyUSB0 was removed");
  EXPECT_EQ(line.actions.size(), actionsBefore) << "the loss is noticed by the silence after it";
  if (!deviceBack) line.openResults.push_back({false, "no such device"});
  Tick();
  for (Answer answer : row.answers) {
    ASSERT_EQ(phaseName(line.machine.phase()), "Asking");
    line.Answer(answer);
  }

  EXPECT_EQ(line.opens, 2);
  EXPECT_EQ(line.sendsWhileClosed, 0);
  if (deviceBack) {
    Run(FullScript(row.direction));
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
    EndQuietly();
    EXPECT_EQ(OutcomeName(line.result->outcome), "Ok");
    EXPECT_EQ(line.captions.size(), 1u) << "a reopen keeps the caption";
  } else {
    EXPECT_TRUE(line.TakeSent().empty());
    EXPECT_EQ(phaseName(line.machine.phase()), "Closing");
    EXPECT_EQ(line.timerInterval, kCloseDelay);
    EXPECT_EQ(line.closes, 0) << "there is no open port to close";
    Tick();
    ASSERT_TRUE(line.result.has_value());
    EXPECT_EQ(OutcomeName(line.result->outcome), "PortFailure");
    EXPECT_EQ(line.result->reason, "no such device");
    EXPECT_EQ(line.result->lostReason, "/dev/ttyUSB0 was removed") << "why the port went away in the first place";
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, PortVanishes,
                         ::testing::Combine(::testing::ValuesIn(kVanishRows), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_DeviceBack" : "_DeviceGone");
                         });

}  // namespace
}  // namespace pemaro::scripted
