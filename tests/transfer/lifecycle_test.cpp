// How a transfer ends: a port that cannot be opened, the user closing it in any phase, and
// the events that still arrive once it is decided or over.
#include <functional>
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

// The user closes the transfer before it is decided: it finishes at once as Closed, with the
// timer stopped and the port closed if it was open.
struct PhaseReach {
  const char* phase;                         // the phase the transfer is in when closed
  std::function<void(TransferTest&)> reach;  // from the start to that phase
};

void PrintTo(const PhaseReach& row, std::ostream* os) { *os << row.phase; }

const PhaseReach kUndecided[] = {
    {"Opening",
     [](TransferTest& t) {
       t.line.holdOpens = true;
       t.Start(Direction::Read);
     }},
    {"Handshake", [](TransferTest& t) { t.Start(Direction::Read); }},
    {"Identify",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run({Opening().front()});
     }},
    {"Acknowledge",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run(Opening());
     }},
    {"ReadBlock",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(UpToBlockPacket());
     }},
    {"WriteBlock",
     [](TransferTest& t) {
       t.Start(Direction::Write);
       t.Run(UpToBlockPacket());
     }},
    {"Asking",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(UpToBlockPacket());
       t.Tick();
     }},
    // The block is in, the end packet's echo too; the line has not yet stayed quiet long enough.
    {"Ending",
     [](TransferTest& t) {
       t.Start(Direction::Read);
       t.Run(FullScript(Direction::Read));
     }},
};

class CloseMidTransfer : public TransferTestP<PhaseReach> {};

TEST_P(CloseMidTransfer, FinishesClosedAndLeavesNothingRunning) {
  const PhaseReach& row = GetParam();
  row.reach(*this);
  ASSERT_EQ(phaseName(line.machine.phase()), row.phase);
  const bool portWasOpen = line.portOpen;
  const std::size_t from = line.actions.size();
  const std::size_t sentBefore = line.sent.size();

  line.Close();
  EXPECT_TRUE(Has(line.actions, from, "StopTimer"));
  EXPECT_EQ(Has(line.actions, from, "ClosePort"), portWasOpen);
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(Describe(line.actions.back()), "Finish Closed") << "Finish comes last";
  EXPECT_EQ(phaseName(line.machine.phase()), "Finished");
  EXPECT_FALSE(line.portOpen);
  EXPECT_FALSE(line.timerRunning);
  EXPECT_EQ(line.sent.size(), sentBefore) << "closing sends nothing, not even the end packet";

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
