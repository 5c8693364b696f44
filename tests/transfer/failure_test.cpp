// What the machine says failed: the failure each silent restart and the question carry, and the
// one the result keeps, from what the line did in the exchange under way.
#include <functional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace pemaro::scripted {
namespace {

using Kind = TransferFailure::Kind;

std::string Named(const TransferFailure& failure) {
  return std::string(failureKindName(failure.kind)) + " in " + std::string(phaseName(failure.phase));
}

struct FailureRow {
  const char* name;
  Direction direction;
  std::function<void(TransferTest&)> reachQuestion;
  int restarts;        // silent ones before the question, each with the asked failure
  const char* failed;  // what the question and then the result say failed
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

std::vector<Exchange> Repeated(const std::vector<Exchange>& attempt, int times) {
  std::vector<Exchange> script;
  for (int i = 0; i < times; ++i) script.insert(script.end(), attempt.begin(), attempt.end());
  return script;
}

const FailureRow kFailureRows[] = {
    {"ASilentRadio", Direction::Read,
     [](TransferTest& t) {
       t.Run(Repeated({{wire::Handshake(), std::nullopt}}, kSilentRestarts + 1));
     },
     kSilentRestarts, "no answer in Handshake"},
    {"RefusedHandshakes", Direction::Read,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) {
         ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
         ASSERT_TRUE(t.line.Give(Bytes{wire::kNak}));
         t.Tick();  // the quiet behind the refusal
       }
     },
     kSilentRestarts, "refused handshake in Handshake"},
    {"AnUnansweredIdentify", Direction::Write,
     [](TransferTest& t) {
       t.Run(Repeated({{wire::Handshake(), Bytes{wire::kAck}}, {wire::Identify(), std::nullopt}}, kSilentRestarts + 1));
     },
     kSilentRestarts, "no answer in Identify"},
    {"AnUnansweredReadRequest", Direction::Read,
     [](TransferTest& t) {
       t.Run(UpToBlockPacket());
       t.Run({{wire::ReadRequest(), std::nullopt}});
     },
     0, "no answer in ReadBlock"},
    {"AReadReplyWithoutItsMark", Direction::Read,
     [](TransferTest& t) {
       Bytes reply = wire::ReadReply(kRadioBlock);
       reply[0] = 0x00;
       t.Run(UpToBlockPacket());
       t.Run({{wire::ReadRequest(), reply}});
     },
     0, "wrong reply in ReadBlock"},
    {"ARefusedWritePacket", Direction::Write,
     [](TransferTest& t) {
       std::vector<Exchange> script = FullScript(Direction::Write);
       script.back().reply = Bytes{wire::kNak};
       t.Run(script);
       t.Tick();  // the quiet behind the refusal
     },
     0, "refused write in WriteBlock"},
    {"AWritePacketAnsweredWithOnes", Direction::Write,
     [](TransferTest& t) {
       std::vector<Exchange> script = FullScript(Direction::Write);
       script.back().reply = Bytes{0xFF};
       t.Run(script);
     },
     0, "garbled line in WriteBlock"},
};

class TransferFailureOf : public TransferTestP<FailureRow> {};

TEST_P(TransferFailureOf, EachRestartTheQuestionAndTheResultSayWhatFailedWhere) {
  const FailureRow& row = GetParam();
  Start(row.direction);
  row.reachQuestion(*this);
  ASSERT_EQ(line.restarts.size(), static_cast<std::size_t>(row.restarts));
  for (std::size_t i = 0; i < line.restarts.size(); ++i) {
    SCOPED_TRACE("restart " + std::to_string(i + 1));
    EXPECT_EQ(Named(line.restarts[i].failure), row.failed);
    EXPECT_EQ(line.restarts[i].failures, static_cast<int>(i) + 1) << "the attempt that follows is failures + 1";
  }
  ExpectAsked();
  ASSERT_EQ(line.askedFailures.size(), 1u);
  EXPECT_EQ(Named(line.askedFailures[0]), row.failed);
  CancelAndFinish();
  EXPECT_EQ(Named(line.result->failure), row.failed);
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferFailureOf, ::testing::ValuesIn(kFailureRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransferTest, APortThatDoesNotOpenIsTheFailureWithTheLinksWords) {
  line.openResults.push_back({false, "busy: /dev/ttyUSB0 is held by another program"});
  Start(Direction::Read);
  Tick();
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(Named(line.result->failure), "open in Opening");
  EXPECT_EQ(line.result->failure.detail, "busy: /dev/ttyUSB0 is held by another program");
  EXPECT_TRUE(line.restarts.empty());
}

// The device goes away while the identify reply is awaited: the silence after it is the cable,
// not the radio, and stays so when the port will not open again.
TEST_F(TransferTest, ACableLostIsWhatFailedWhenItsPortDoesNotReopen) {
  Start(Direction::Write);
  Run({{wire::Handshake(), Bytes{wire::kAck}}});
  line.LosePort("/dev/ttyUSB0 was removed");
  line.openResults.push_back({false, "no such device: /dev/ttyUSB0"});
  Tick();
  ASSERT_EQ(line.restarts.size(), 1u);
  EXPECT_EQ(Named(line.restarts[0].failure), "cable lost in Identify");
  EXPECT_EQ(line.restarts[0].failure.detail, "/dev/ttyUSB0 was removed");
  Tick();  // the close tick
  ASSERT_TRUE(line.result.has_value());
  EXPECT_EQ(OutcomeName(line.result->outcome), "PortFailure");
  EXPECT_EQ(Named(line.result->failure), "cable lost in Identify");
  EXPECT_EQ(line.result->failure.detail, "/dev/ttyUSB0 was removed");
}

// Once the port has opened again, what fails next is the line's own again.
TEST_F(TransferTest, AfterTheCableIsBackTheNextFailureIsTheLines) {
  Start(Direction::Read);
  Run({{wire::Handshake(), Bytes{wire::kAck}}});
  line.LosePort("/dev/ttyUSB0 was removed");
  Tick();
  EXPECT_EQ(line.opens, 2) << "the restart opened the port again";
  EXPECT_EQ(line.TakeSent(), (std::vector<Bytes>{wire::Identify(), wire::Handshake()}));
  Tick();  // the radio is silent now
  ASSERT_EQ(line.restarts.size(), 2u);
  EXPECT_EQ(Named(line.restarts[0].failure), "cable lost in Identify");
  EXPECT_EQ(Named(line.restarts[1].failure), "no answer in Handshake");
  EXPECT_TRUE(line.restarts[1].failure.detail.empty());
}

// A failure before a good attempt is no reason for a transfer that ended Ok.
TEST_F(TransferTest, AnOkTransferAfterARestartNamesNoFailure) {
  Start(Direction::Read);
  Run({{wire::Handshake(), std::nullopt}});
  ASSERT_EQ(line.restarts.size(), 1u);
  Run(FullScript(Direction::Read));
  EndQuietly();
  EXPECT_EQ(OutcomeName(line.result->outcome), "Ok");
  EXPECT_EQ(Named(line.result->failure), "none in Idle");
}

}  // namespace
}  // namespace pemaro::scripted
