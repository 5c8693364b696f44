// Missing and wrong replies: silent restarts, the retry question and its answers, and the
// guards that keep late events, short buffers and a vanished port from doing harm.
#include <functional>
#include <string>
#include <vector>

#include "transfer_script.h"

namespace pemaro::scripted {
namespace {

using namespace std::chrono_literals;

const Bytes kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x54, 0xA1,
                        0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
const Bytes kHandshake = wire::Handshake(kDefaultServiceModeWord);

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The script up to and including the good answer to the acknowledge; the next packet sent
// is the read request or the write packet.
std::vector<Exchange> UpToBlockRequest(std::uint8_t formatCode = 3) {
  std::vector<Exchange> script = Opening(formatCode);
  script.push_back({wire::Acknowledge(), Bytes{wire::kAck}});
  return script;
}

// The write packet the fixture's image gives for a block length of n.
Bytes WritePacket(const TuneImage& image, int n) {
  Bytes packet{0x57, 0x0F, 0x80, static_cast<std::uint8_t>(n)};
  for (int i = 0; i < n; ++i) packet.push_back(image[kBandBlockStart + static_cast<std::size_t>(i)]);
  return packet;
}

// A whole good exchange for the fixture's image (format code 3, no mark: 6 bytes written).
std::vector<Exchange> FullScript(bool reading, const TuneImage& image) {
  std::vector<Exchange> script = UpToBlockRequest();
  if (reading) {
    script.push_back({wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock)});
  } else {
    script.push_back({WritePacket(image, 6), Bytes{wire::kAck}});
  }
  return script;
}

using RetryTest = TransferTest;

// A silent radio: 11 handshakes a second apart, then the question; Retry starts the count
// afresh for 11 more; Cancel closes the dialog with TransferOk false.
TEST_F(RetryTest, SilentRadioIsAskedAfterElevenHandshakes) {
  line.answers = {Answer::Retry, Answer::Cancel};
  Start(true);
  for (std::size_t round = 0; round < 2; ++round) {
    for (int attempt = 1; attempt <= kSilentRestarts + 1; ++attempt) {
      SCOPED_TRACE("round " + std::to_string(round) + ", handshake " + std::to_string(attempt));
      EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{kHandshake});
      EXPECT_EQ(line.questions.size(), round);
      EXPECT_EQ(line.timerInterval, kReplyTimeout);
      ASSERT_TRUE(line.Tick(machine));
    }
    EXPECT_EQ(line.questions.size(), round + 1);
    EXPECT_EQ(line.questions.back(), kRetryQuestion);
  }
  EXPECT_TRUE(line.TakeSent().empty());
  EXPECT_FALSE(line.portOpen) << "Cancel after a time-out closes the port";
  EXPECT_TRUE(machine.closeRequested());
  EXPECT_EQ(line.timerInterval, kCloseDelay);
  EXPECT_EQ(line.discards, 2 * kSilentRestarts + 1);
  ASSERT_TRUE(line.Tick(machine));
  EXPECT_EQ(line.dialogCloses, 1);
  EXPECT_FALSE(shared.TransferOk);
  EXPECT_EQ(line.captions.size(), 1u) << "a restart keeps the caption";
}

// Wrong handshake replies (W) and time-outs (T) count against the same limit.
class MixedHandshakeFailures : public TransferTestP<std::string> {};

TEST_P(MixedHandshakeFailures, AskOnTheEleventhInTotal) {
  const std::string pattern = GetParam();
  ASSERT_EQ(pattern.size(), static_cast<std::size_t>(kSilentRestarts + 1));
  Start(false);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{kHandshake});
    EXPECT_TRUE(line.questions.empty());
    if (pattern[i] == 'T') {
      ASSERT_TRUE(line.Tick(machine));
    } else {
      ASSERT_TRUE(line.Give(machine, Bytes{wire::kNak}));
    }
  }
  EXPECT_EQ(line.questions.size(), 1u);
  EXPECT_TRUE(line.TakeSent().empty());
  EXPECT_EQ(machine.retryCount(), 0);
  EXPECT_TRUE(machine.closeRequested());
  EXPECT_FALSE(line.portOpen);
}

INSTANTIATE_TEST_SUITE_P(Transfer, MixedHandshakeFailures,
                         ::testing::Values("WWWWWWWWWWW", "TWTWTWTWTWT", "WTWTWTWTWTW", "TTTTTTTTTTW", "WWWWWWWWWWT"));

// A good reply does not reset the count: failures before and after it add up.
TEST_F(RetryTest, CountRunsOnAcrossPhases) {
  Start(false);
  std::vector<Exchange> script(5, Exchange{kHandshake, std::nullopt});
  for (const Exchange& step : UpToBlockRequest(0)) script.push_back(step);
  script.push_back({WritePacket(shared.TuneData, 3), std::nullopt});  // the 6th failure
  for (int i = 0; i < 4; ++i) script.push_back({kHandshake, std::nullopt});
  Run(script);
  EXPECT_TRUE(line.questions.empty());
  EXPECT_EQ(machine.retryCount(), 10);
  ASSERT_TRUE(line.Tick(machine));
  EXPECT_EQ(line.questions.size(), 1u);
}

// The first time-out after the block request: a read asks at once, a write restarts silently.
class BlockRequestTimeOut : public TransferTestP<bool> {};

TEST_P(BlockRequestTimeOut, ReadAsksAtOnceWriteRestarts) {
  const bool reading = GetParam();
  Start(reading);
  Run(UpToBlockRequest());
  EXPECT_EQ(machine.retryCount(), reading ? kSilentRestarts : 0);
  line.TakeSent();
  ASSERT_TRUE(line.Tick(machine));
  if (reading) {
    ExpectAskedAndClosing();
  } else {
    ExpectSilentRestart(1);
  }
  EXPECT_TRUE(BandBlockUnchanged());
  EXPECT_FALSE(shared.TransferOk);
}

INSTANTIATE_TEST_SUITE_P(Transfer, BlockRequestTimeOut, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Read" : "Write"; });

// A wrong reply in the block phase asks at once and stores nothing. A read reply whose echo
// names another address than the one requested, or one that would run past the image, is a
// wrong reply as well.
struct WrongBlockRow {
  const char* name;
  bool reading;
  bool atBlock;   // the answer to the block request; otherwise the answer to the acknowledge
  Bytes reply;
  Bytes requestEcho;  // what the line echoes for the read request; empty: the request itself
};

const WrongBlockRow kWrongBlockRows[] = {
    {"ReadAckAnsweredWrong", true, false, {0x15}, {}},
    {"WriteAckAnsweredWithW", false, false, {0x57}, {}},
    {"ReadBlockWithWrongMark", true, true, Concat({0x15, 0x0F, 0x80, 0x10}, kRadioBlock), {}},
    {"WritePacketAnsweredWrong", false, true, {0x15}, {}},
    {"WritePacketAnsweredWithW", false, true, {0x57}, {}},
    {"ReadEchoNamesNextRow", true, true, wire::ReadReply(0xF80, kRadioBlock), {0x52, 0x0F, 0x90, 0x10}},
    {"ReadEchoPastImageEnd", true, true, wire::ReadReply(0xF80, kRadioBlock), {0x52, 0x0F, 0xF8, 0x10}},
    {"ReadEchoAddressZero", true, true, wire::ReadReply(0xF80, kRadioBlock), {0x52, 0x00, 0x00, 0x10}},
};

class WrongBlockReply : public TransferTestP<std::tuple<WrongBlockRow, Answer>> {};

TEST_P(WrongBlockReply, AsksAtOnceAndStoresNothing) {
  const auto& [row, answer] = GetParam();
  line.answers = {answer};
  if (!row.requestEcho.empty()) {
    line.echo = [echo = row.requestEcho](const Bytes& packet) { return packet.at(0) == 0x52 ? echo : packet; };
  }
  Start(row.reading);
  std::vector<Exchange> script = UpToBlockRequest();
  if (row.atBlock) {
    script.push_back({row.reading ? wire::ReadRequest(0xF80) : WritePacket(shared.TuneData, 6), row.reply});
  } else {
    script.back().reply = row.reply;
  }
  Run(script);

  EXPECT_EQ(line.questions.size(), 1u);
  EXPECT_TRUE(BandBlockUnchanged());
  EXPECT_FALSE(shared.TransferOk);
  EXPECT_NE(line.progress.back().second, "Complete:100%");
  if (answer == Answer::Retry) {
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{kHandshake});
    EXPECT_EQ(machine.step(), 1);
    EXPECT_EQ(machine.retryCount(), 0);
    EXPECT_FALSE(machine.isAsking());
    EXPECT_EQ(line.timerInterval, kReplyTimeout);
  } else {
    EXPECT_TRUE(line.TakeSent().empty());
    EXPECT_TRUE(machine.closeRequested());
    EXPECT_TRUE(line.portOpen) << "this Cancel leaves the port to the unload";
    ASSERT_TRUE(line.Tick(machine));
    EXPECT_EQ(line.dialogCloses, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, WrongBlockReply,
                         ::testing::Combine(::testing::ValuesIn(kWrongBlockRows),
                                            ::testing::Values(Answer::Retry, Answer::Cancel)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == Answer::Retry ? "_Retry" : "_Cancel");
                         });

// While the question is open, a tick and a late good reply do nothing: no second question,
// no restart, and no transfer finishing behind the question.
struct QuestionRow {
  const char* name;
  bool reading;
  std::function<void(TransferTest&)> reachQuestion;
  Bytes lateBytes;  // arrive during the question; enough to reach the armed threshold
};

class QuestionOpen : public TransferTestP<QuestionRow> {};

const QuestionRow kQuestionRows[] = {
    {"ElevenTimeOuts", false,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) t.Tick();
     },
     {wire::kAck}},
    {"ElevenWrongHandshakes", false,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) t.Give({wire::kNak});
     },
     Concat(kHandshake, {wire::kAck})},
    {"ReadRequestTimeOut", true,
     [](TransferTest& t) {
       t.Run(UpToBlockRequest());
       t.Tick();
     },
     wire::ReadReply(0xF80, kRadioBlock)},
    {"WrongReadBlock", true,
     [](TransferTest& t) {
       std::vector<Exchange> script = UpToBlockRequest();
       script.push_back({wire::ReadRequest(0xF80), Concat({0x15, 0x0F, 0x80, 0x10}, kRadioBlock)});
       t.Run(script);
     },
     Concat(wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock))},
};

TEST_P(QuestionOpen, TickAndLateReplyDoNothing) {
  const QuestionRow& row = GetParam();
  struct Seen {
    std::size_t sent, timerStarts, questions, closes;
    int step, retryCount;
  };
  std::vector<Seen> seen;
  auto snapshot = [&] {
    seen.push_back({line.sent.size(), line.timerStarts.size(), line.questions.size(),
                    static_cast<std::size_t>(line.dialogCloses), machine.step(), machine.retryCount()});
  };
  line.duringQuestion = [&] {
    snapshot();
    EXPECT_FALSE(line.timerRunning) << "the timer stops before the question";
    line.Give(machine, row.lateBytes);
    machine.OnTick();
    line.Notify(machine);
    snapshot();
  };
  Start(row.reading);
  row.reachQuestion(*this);
  ASSERT_EQ(seen.size(), 2u) << "the question was not asked";
  EXPECT_EQ(seen[0].sent, seen[1].sent);
  EXPECT_EQ(seen[0].timerStarts, seen[1].timerStarts);
  EXPECT_EQ(seen[0].questions, seen[1].questions);
  EXPECT_EQ(seen[0].closes, seen[1].closes);
  EXPECT_EQ(seen[0].step, seen[1].step);
  EXPECT_EQ(seen[0].retryCount, seen[1].retryCount);
  EXPECT_EQ(line.questions.size(), 1u);
  EXPECT_TRUE(BandBlockUnchanged());
  EXPECT_FALSE(shared.TransferOk);
  ASSERT_TRUE(line.Tick(machine));  // after the Cancel
  EXPECT_EQ(line.dialogCloses, 1);
}

INSTANTIATE_TEST_SUITE_P(Transfer, QuestionOpen, ::testing::ValuesIn(kQuestionRows),
                         [](const auto& param) { return std::string(param.param.name); });

// Bytes waiting on the port when a restart begins belong to the failed exchange: a restart
// discards them, so the next handshake reply is found where it should be.
class RestartDiscards : public TransferTestP<bool> {};

TEST_P(RestartDiscards, BytesWaitingBeforeTheHandshake) {
  const bool viaQuestion = GetParam();
  const Bytes noise{0x15, 0x00, 0x06};
  Start(true);
  if (viaQuestion) {
    line.answers = {Answer::Retry};
    line.duringQuestion = [&] { line.Put(noise); };
    std::vector<Exchange> script = Opening(3);
    script.push_back({wire::Acknowledge(), Bytes{wire::kNak}});
    Run(script);
  } else {
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{kHandshake});
    line.Put(noise);
    ASSERT_TRUE(line.Tick(machine));
  }
  Run({{kHandshake, Bytes{wire::kAck}}});
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Identify()});
  EXPECT_EQ(machine.step(), 2);
}

INSTANTIATE_TEST_SUITE_P(Transfer, RestartDiscards, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "RetryAfterQuestion" : "TimeOut"; });

// Once a close is requested, receive notifications and further ticks do nothing; the one
// tick that follows closes the dialog, once. Without this a late byte stops the closing
// timer and the dialog would hang open.
struct LateRow {
  const char* name;
  std::function<void(TransferTest&)> reachClose;
};

const LateRow kLateRows[] = {
    {"CancelAfterWrongBlockReply",
     [](TransferTest& t) {
       std::vector<Exchange> script = Opening(3);
       script.push_back({wire::Acknowledge(), Bytes{wire::kNak}});
       t.Run(script);
     }},
    {"SuccessfulEnd",
     [](TransferTest& t) {
       std::vector<Exchange> script = UpToBlockRequest();
       script.push_back({wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock)});
       t.Run(script);
     }},
    {"CancelAfterTimeOuts",
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) t.Tick();
     }},
};

class AfterCloseRequest : public TransferTestP<LateRow> {};

TEST_P(AfterCloseRequest, LateEventsDoNothing) {
  Start(true);
  GetParam().reachClose(*this);
  ASSERT_TRUE(machine.closeRequested());
  const Bytes bandAfterClose(shared.TuneData.begin() + kBandBlockStart, shared.TuneData.begin() + kBandBlockEnd);
  const bool okAtClose = shared.TransferOk;
  const std::size_t sentAtClose = line.sent.size();
  const int stopsAtClose = line.timerStops;

  line.Give(machine, Bytes(30, wire::kAck));
  machine.OnReceive(Concat(wire::ReadRequest(0xF80), wire::ReadReply(0xF80, Bytes(16, 0xEE))));
  EXPECT_EQ(line.sent.size(), sentAtClose);
  EXPECT_EQ(line.timerStops, stopsAtClose) << "a late notification must not stop the closing timer";
  EXPECT_TRUE(line.timerRunning);
  EXPECT_EQ(line.timerInterval, kCloseDelay);

  ASSERT_TRUE(line.Tick(machine));
  machine.OnTick();
  machine.OnTick();
  EXPECT_EQ(line.dialogCloses, 1);
  EXPECT_EQ(line.sent.size(), sentAtClose);
  EXPECT_EQ(shared.TransferOk, okAtClose);
  EXPECT_TRUE(std::equal(bandAfterClose.begin(), bandAfterClose.end(), shared.TuneData.begin() + kBandBlockStart));
}

INSTANTIATE_TEST_SUITE_P(Transfer, AfterCloseRequest, ::testing::ValuesIn(kLateRows),
                         [](const auto& param) { return std::string(param.param.name); });

// A notification with fewer bytes than its step needs (the adapter should never deliver one):
// the machine reads nothing beyond the buffer. Handshake and identify count it like a wrong
// handshake reply (silent restart); in the block phase it is a wrong reply (question at once).
struct ShortRow {
  const char* name;
  bool reading;
  std::size_t stage;  // index of the exchange in the full script whose answer comes short
  Bytes partial;      // what follows the echo
  bool dropEcho;      // nothing at all arrives, not even the echo
  bool asks;          // a question at once; otherwise a counted silent restart
};

const ShortRow kShortRows[] = {
    {"HandshakeEchoOnly", true, 0, {}, false, false},
    {"HandshakeNothing", true, 0, {}, true, false},
    {"IdentifyCut", false, 1, {0x11, 0x03, 0x22}, false, false},
    {"IdentifyEchoOnly", false, 1, {}, false, false},
    {"AckEchoOnly", true, 2, {}, false, true},
    {"ReadBlockOneByteShort", true, 3, Bytes(wire::ReadReply(0xF80, Bytes(15, 0x77))), false, true},
    {"ReadBlockMarkOnly", true, 3, {0x57}, false, true},
    {"WriteReplyEchoOnly", false, 3, {}, false, true},
    {"WriteReplyNothing", false, 3, {}, true, true},
};

class ShortBuffer : public TransferTestP<ShortRow> {};

TEST_P(ShortBuffer, IsAWrongReplyOfItsStep) {
  const ShortRow& row = GetParam();
  const std::vector<Exchange> full = FullScript(row.reading, shared.TuneData);
  const Bytes shortPacket = full.at(row.stage).sends;
  if (row.dropEcho) {
    line.echo = [shortPacket](const Bytes& packet) { return packet == shortPacket ? Bytes{} : packet; };
  }
  Start(row.reading);
  Run(std::vector<Exchange>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(row.stage)));
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{shortPacket});
  const int countBefore = machine.retryCount();
  line.Put(row.partial);
  line.Notify(machine);

  if (row.asks) {
    ExpectAskedAndClosing();
  } else {
    ExpectSilentRestart(countBefore + 1);
    EXPECT_EQ(machine.step(), 1);
  }
  EXPECT_TRUE(BandBlockUnchanged());
  EXPECT_FALSE(shared.TransferOk);
}

INSTANTIATE_TEST_SUITE_P(Transfer, ShortBuffer, ::testing::ValuesIn(kShortRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The adapter closes a port whose device vanished. A restart then opens it again; if that
// fails the user is told to reselect the port and the dialog closes, instead of sending into
// a closed port for ever. If the device is back, the transfer goes on to a good end.
struct VanishRow {
  const char* name;
  bool reading;
  std::function<void(TransferTest&)> reachWait;  // run up to a reply being awaited
  std::vector<Answer> answers;
};

const VanishRow kVanishRows[] = {
    {"TimeOutDuringHandshake", false, [](TransferTest&) {}, {}},
    {"TimeOutAfterWritePacket", false,
     [](TransferTest& t) {
       t.Run(UpToBlockRequest());
     },
     {}},
    {"RetryAfterReadRequestTimeOut", true,
     [](TransferTest& t) {
       t.Run(UpToBlockRequest());
     },
     {Answer::Retry}},
    {"RetryAfterEleventhTimeOut", true,
     [](TransferTest& t) {
       for (int i = 0; i < kSilentRestarts; ++i) t.Tick();
     },
     {Answer::Retry}},
};

class PortVanishes : public TransferTestP<std::tuple<VanishRow, bool>> {};

TEST_P(PortVanishes, RestartReopensOrGivesUp) {
  const auto& [row, deviceBack] = GetParam();
  line.answers.assign(row.answers.begin(), row.answers.end());
  Start(row.reading);
  row.reachWait(*this);
  line.TakeSent();
  line.Unplug("/dev/ttyUSB0 was removed");
  if (deviceBack) line.Replug();
  Tick();

  EXPECT_EQ(line.questions.size(), row.answers.size());
  EXPECT_EQ(line.openedPorts.size(), 2u);
  if (deviceBack) {
    EXPECT_TRUE(line.errors.empty());
    Run(FullScript(row.reading, shared.TuneData));
    EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
    EXPECT_TRUE(shared.TransferOk);
  } else {
    ASSERT_EQ(line.errors.size(), 1u);
    EXPECT_EQ(line.errors[0].first, kReselectPortMessage);
    EXPECT_EQ(line.errors[0].second, "/dev/ttyUSB0 was removed");
    EXPECT_TRUE(line.TakeSent().empty());
    EXPECT_TRUE(machine.closeRequested());
    EXPECT_EQ(line.timerInterval, kCloseDelay);
    Tick();
    EXPECT_EQ(line.dialogCloses, 1);
    EXPECT_FALSE(line.timerRunning);
    EXPECT_FALSE(shared.TransferOk);
    EXPECT_TRUE(BandBlockUnchanged());
  }
}

INSTANTIATE_TEST_SUITE_P(Transfer, PortVanishes, ::testing::Combine(::testing::ValuesIn(kVanishRows), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_DeviceBack" : "_DeviceGone");
                         });

}  // namespace
}  // namespace pemaro::scripted
