// How a transfer ends: a port that cannot be opened, the user closing it in any phase, and
// the events that still arrive once it is decided or over.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace pemaro::scripted {
namespace {

bool Has(const std::vector<Action>& actions, std::size_t from, const std::string& described) {
  for (std::size_t i = from; i < actions.size(); ++i) {
    if (Describe(actions[i]) == described) return true;
  }
  return false;
}

// A port that cannot be opened: nothing is sent, no caption shows, and the close tick
// finishes with the reason, once.
class PortOpenFailure : public TransferTestP<Direction> {};

TEST_P(PortOpenFailure, ReportsOnceAndSendsNothing) {
  line.openResults.push_back({false, "COM7 is in use by another program"});
  Start(GetParam());
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(line.opens, 1);
  EXPECT_TRUE(line.captions.empty());
  EXPECT_EQ(phaseName(line.machine.phase()), "Closing");
  EXPECT_EQ(line.timerStarts, std::vector<std::chrono::milliseconds>{1ms});
  EXPECT_FALSE(line.result.has_value());
  Tick();
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(OutcomeName(line.result->outcome), "PortFailure");
  EXPECT_EQ(line.result->reason, "COM7 is in use by another program");
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(line.closes, 0);
  EXPECT_TRUE(line.questions.empty());
  EXPECT_TRUE(line.progress.empty());
}

INSTANTIATE_TEST_SUITE_P(Transfer, PortOpenFailure, ::testing::Values(Direction::Read, Direction::Write),
                         [](const auto& param) { return DirectionName(param.param); });

// Every event the machine takes, as a late arrival; none may act once the transfer is over.
void SendEveryEvent(ScriptedLine& line) {
  line.Run(line.machine.onReceived(Concat(wire::ReadRequest(), wire::ReadReply(kRadioBlock))));
  line.Run(line.machine.onReceived(Concat(wire::Handshake(), Bytes{wire::kAck})));
  line.Run(line.machine.onTick());
  line.Run(line.machine.onAnswer(Answer::Retry));
  line.Run(line.machine.onPortOpened(true));
  line.machine.onPortLost("gone");
  line.Run(line.machine.close());
  line.Run(line.machine.start(TransferRequest{Direction::Write, kRequestBlock}));
}

// The user closes the transfer before it is decided. Where a packet's reply is awaited, the wait
// runs on (its reply or its time-out), so that nothing the tool sends crosses the radio's answer;
// then it finishes Closed, with the timer stopped and the port closed if it was open. A radio
// that answered anything in this transfer may be in its service mode: the end packet goes out,
// last, before the port closes.
struct PhaseReach {
  const char* phase;                         // the phase the transfer is in when closed
  std::function<void(TransferTest&)> reach;  // from the start to that phase
  bool waits;                                // a reply is awaited: the close waits for it
  bool ends;                                 // the end packet goes out before the port closes
  // How the wait ends: the radio's reply to the packet under way, or nothing (a tick).
  std::optional<Bytes> reply = std::nullopt;
};

void PrintTo(const PhaseReach& row, std::ostream* os) { *os << row.phase; }

const PhaseReach kUndecided[] = {
    {"Opening",
     [](TransferTest& t) {
       t.line.holdOpens = true;
       t.Start(Direction::Read);
     },
     false, false},
    // The first handshake's wait: nothing beyond its echo yet, so a silent line gets nothing.
    {"Handshake", [](TransferTest& t) { t.Start(Direction::Read); }, true, false},
    // ... but the acknowledge that ends its wait puts the radio in its service mode.
    {"HandshakeAcknowledged", [](TransferTest& t) { t.Start(Direction::Read); }, true, true, Bytes{wire::kAck}},
    // A late radio: its acknowledge to the attempt before stands in front of this echo.
    {"HandshakeAfterALateAcknowledge",
     [](TransferTest& t) {
       t.line.echo = [sent = 0](const Bytes& packet) mutable {
         Bytes line = ++sent == 2 ? Bytes{wire::kAck} : Bytes{};
         line.insert(line.end(), packet.begin(), packet.end());
         return line;
       };
       t.Start(Direction::Read);
       t.Tick();  // the first handshake heard nothing but its echo in time
     },
     true, true},
    {"Identify",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run({Opening().front()});
     },
     true, true},
    {"Acknowledge",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run(Opening());
     },
     true, true},
    {"ReadBlock",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(UpToBlockPacket());
     },
     true, true, wire::ReadReply(kRadioBlock)},
    {"WriteBlock",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run(UpToBlockPacket());
     },
     true, true, Bytes{wire::kAck}},
    {"Asking",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(UpToBlockPacket());
       t.Tick();
     },
     false, true},
    // The block is in, the end packet's echo too; the line has not yet stayed quiet long enough.
    // Its end packet is already out: none goes again.
    {"Ending",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(FullScript(Direction::Read));
     },
     false, false},
};

class CloseMidTransfer : public TransferTestP<PhaseReach> {};

TEST_P(CloseMidTransfer, FinishesClosedAndLeavesNothingRunning) {
  const PhaseReach& row = GetParam();
  row.reach(*this);
  ASSERT_EQ(std::string(row.phase).rfind(phaseName(line.machine.phase()), 0), 0u)
      << "in " << phaseName(line.machine.phase());
  const bool portWasOpen = line.portOpen;
  const std::size_t sentBefore = line.sent.size();

  line.Close();
  if (row.waits) {
    EXPECT_FALSE(line.result.has_value()) << "the close cut the wait short: " << Describe(line.actions.back());
    EXPECT_TRUE(line.timerRunning) << "the wait keeps its time-out";
    EXPECT_EQ(line.sent.size(), sentBefore) << "nothing is sent while the radio may still answer";
    line.Close();  // a second close changes nothing
    EXPECT_EQ(line.sent.size(), sentBefore);
    const std::size_t from = line.actions.size();
    if (row.reply) {
      ASSERT_TRUE(line.Give(*row.reply)) << "the reply did not reach the armed threshold";
    } else {
      Tick();
    }
    EXPECT_TRUE(Has(line.actions, from, "StopTimer"));
  }
  EXPECT_EQ(Has(line.actions, 0, "ClosePort"), portWasOpen);
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(Describe(line.actions.back()), "Finish Closed") << "Finish comes last";
  EXPECT_EQ(line.result->block, BandBlock{}) << "a closed read gives no block, even with its reply in";
  EXPECT_EQ(phaseName(line.machine.phase()), "Finished");
  EXPECT_FALSE(line.portOpen);
  EXPECT_FALSE(line.timerRunning);
  const std::vector<Bytes> sentAfter(line.sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), line.sent.end());
  EXPECT_EQ(sentAfter, row.ends ? std::vector<Bytes>{wire::End()} : std::vector<Bytes>{});
  EXPECT_EQ(line.sendsWhileClosed, 0) << "the end packet goes before the port closes";

  SendEveryEvent(line);
  EXPECT_EQ(line.actionsAfterFinish, 0) << Describe(line.actions.back());
}

INSTANTIATE_TEST_SUITE_P(Transfer, CloseMidTransfer, ::testing::ValuesIn(kUndecided),
                         [](const auto& param) { return std::string(param.param.phase); });

// A transfer decided against success waits only for its close tick: events before it do
// nothing, the tick finishes with the decided result, and a close in between finishes with it
// at once. (A success finishes on the end packet's echo, with no tick.)
struct DecidedRow {
  const char* name;
  std::function<void(TransferTest&)> decide;  // from the start to the decision
  const char* outcome;
};

void PrintTo(const DecidedRow& row, std::ostream* os) { *os << row.name; }

const DecidedRow kDecided[] = {
    {"CancelAfterWrongAckReply",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       std::vector<Exchange> script = Opening();
       script.push_back({wire::Acknowledge(), Bytes{wire::kNak}});
       t.Run(script);
       t.line.Answer(Answer::Cancel);
     },
     "Cancelled"},
    {"CancelAfterTimeOuts",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       for (int i = 0; i <= kSilentRestarts; ++i) t.Tick();
       t.line.Answer(Answer::Cancel);
     },
     "Cancelled"},
    {"OpenFailure",
     [](TransferTest& t) {
       t.line.openResults.push_back({false, "busy"});
       t.Start(Direction::Read);
     },
     "PortFailure"},
};

class Decided : public TransferTestP<std::tuple<DecidedRow, bool>> {};

TEST_P(Decided, LateEventsWaitForTheCloseTick) {
  const auto& [row, closeBeforeTick] = GetParam();
  row.decide(*this);
  ASSERT_EQ(phaseName(line.machine.phase()), "Closing");
  const std::size_t actionsBefore = line.actions.size();

  line.Run(line.machine.onReceived(Concat(wire::Handshake(), Bytes{wire::kAck})));
  line.Run(line.machine.onReceived(Bytes(30, wire::kAck)));
  line.Run(line.machine.onAnswer(Answer::Retry));
  line.Run(line.machine.onPortOpened(true));
  line.machine.onPortLost("gone");
  EXPECT_EQ(line.actions.size(), actionsBefore) << "last: " << Describe(line.actions.back());
  EXPECT_TRUE(line.timerRunning) << "a late event must not stop the close tick";
  EXPECT_EQ(line.timerInterval, kCloseDelay);
  EXPECT_FALSE(line.portOpen);

  if (closeBeforeTick) {
    line.Close();
  } else {
    Tick();
  }
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(OutcomeName(line.result->outcome), row.outcome);
  EXPECT_FALSE(line.timerRunning);
  SendEveryEvent(line);
  EXPECT_EQ(line.finishes, 1);
}

INSTANTIATE_TEST_SUITE_P(Transfer, Decided, ::testing::Combine(::testing::ValuesIn(kDecided), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_ClosedBeforeTick" : "_Tick");
                         });

}  // namespace
}  // namespace pemaro::scripted
