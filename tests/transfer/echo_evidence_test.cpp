// What the line's echo says about a failed exchange: nothing back (no cable on this port), the
// echo alone (a cable with no radio answering), the echo changed (the adapter or the line). The
// scripted line returns what each row's cable would, and the radio answers or stays silent.
#include <functional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace pemaro::scripted {
namespace {

Bytes Shifted(const Bytes& packet) {
  Bytes out;
  for (std::uint8_t b : packet) out.push_back(static_cast<std::uint8_t>(b << 1));
  return out;
}

ScriptedLine::Echo Whole() {
  return [](const Bytes& p) { return p; };
}
ScriptedLine::Echo Nothing() {
  return [](const Bytes&) { return Bytes{}; };
}

struct EchoRow {
  const char* name;
  Direction direction;
  ScriptedLine::Echo echo;  // what the cable returns of each packet, from the first on
  std::function<void(TransferTest&)> reachQuestion;
  const char* failed;  // kind and phase of the failure asked about
  const char* line;    // its line case ("" for none)
};

void PrintTo(const EchoRow& row, std::ostream* os) { *os << row.name; }

std::string Named(const TransferFailure& failure) {
  return std::string(failureKindName(failure.kind)) + " in " + std::string(phaseName(failure.phase));
}

// Every handshake goes unanswered.
void SilentHandshakes(TransferTest& t) {
  for (int i = 0; i <= kSilentRestarts; ++i) {
    ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
    t.Tick();
  }
}

const EchoRow kEchoRows[] = {
    {"NoCable", Direction::Read, Nothing(), SilentHandshakes, "no answer in Handshake", "no-echo"},
    {"ACableWithNoRadio", Direction::Read, Whole(), SilentHandshakes, "no answer in Handshake", "echo-only"},
    {"AGarblingAdapterAndNoRadio", Direction::Read, Shifted, SilentHandshakes, "no answer in Handshake",
     "echo-changed"},
    // Only part of the echo before the time-out: bytes lost on the way back.
    {"AnEchoCutShort", Direction::Write, [](const Bytes& p) { return Bytes(p.begin(), p.begin() + 3); },
     SilentHandshakes, "no answer in Handshake", "echo-changed"},
    // The radio answers behind an echo the adapter changed: something came back where the answer
    // belongs, so no case of an unanswered line is claimed; the wrong reply's own words stand.
    {"AGarblingAdapterBeforeTheRadiosAnswer", Direction::Read, Shifted,
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) {
         ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
         ASSERT_TRUE(t.line.Give(Bytes{wire::kAck}));
       }
     },
     "wrong reply in Handshake", ""},
    // Attempts that disagree (ten echoes, then none): the failure is the last attempt's.
    {"TheCableGoneInTheLastAttempt", Direction::Read,
     [handshakes = 0](const Bytes& p) mutable { return ++handshakes <= kSilentRestarts ? p : Bytes{}; },
     SilentHandshakes, "no answer in Handshake", "no-echo"},
    // A later silence: the radio answered the handshake, then the read request met only its echo.
    {"TheRadioFallsSilentAfterTheIdentify", Direction::Read, Whole(),
     [](TransferTest& t) {
       t.Run(UpToBlockPacket());
       t.Run({{wire::ReadRequest(), std::nullopt}});
     },
     "no answer in ReadBlock", "echo-only"},
    {"TheEchoStopsAfterTheHandshake", Direction::Write,
     [](const Bytes& p) { return p == wire::Handshake() ? p : Bytes{}; },
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) {
         ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
         ASSERT_TRUE(t.line.Give(Bytes{wire::kAck}));
         ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Identify()});
         t.Tick();
       }
     },
     "no answer in Identify", "no-echo"},
    // Whole echoes with a clean answer: the failure is the radio's, and the echo says nothing.
    {"ARefusedHandshake", Direction::Read, Whole(),
     [](TransferTest& t) {
       for (int i = 0; i <= kSilentRestarts; ++i) {
         ASSERT_EQ(t.line.TakeSent(), std::vector<Bytes>{wire::Handshake()});
         ASSERT_TRUE(t.line.Give(Bytes{wire::kNak}));
         t.Tick();
       }
     },
     "refused handshake in Handshake", ""},
    {"AWritePacketAnsweredWithOnes", Direction::Write, Whole(),
     [](TransferTest& t) {
       std::vector<Exchange> script = FullScript(Direction::Write);
       script.back().reply = Bytes{0xFF};
       t.Run(script);
     },
     "garbled line in WriteBlock", ""},
};

class EchoEvidence : public TransferTestP<EchoRow> {};

TEST_P(EchoEvidence, TheQuestionAndTheResultSayWhatTheEchoShowed) {
  const EchoRow& row = GetParam();
  line.echo = row.echo;
  Start(row.direction);
  row.reachQuestion(*this);
  ExpectAsked();
  ASSERT_EQ(line.askedFailures.size(), 1u);
  EXPECT_EQ(Named(line.askedFailures[0]), row.failed);
  EXPECT_EQ(lineCaseName(lineCase(line.askedFailures[0])), row.line);
  CancelAndFinish();
  EXPECT_EQ(lineCaseName(lineCase(line.result->failure)), row.line);
}

INSTANTIATE_TEST_SUITE_P(Transfer, EchoEvidence, ::testing::ValuesIn(kEchoRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A device gone away is the cable lost, whatever the silence after it showed of the echo.
TEST_F(TransferTest, ACableLostIsNoLineCase) {
  Start(Direction::Read);
  Run({{wire::Handshake(), Bytes{wire::kAck}}});
  line.LosePort("/dev/ttyUSB0 was removed");
  line.openResults.push_back({false, "no such device: /dev/ttyUSB0"});
  Tick();
  ASSERT_EQ(line.restarts.size(), 1u);
  EXPECT_EQ(echoSeenName(line.restarts[0].failure.echo), "not judged");
  EXPECT_EQ(lineCaseName(lineCase(line.restarts[0].failure)), "");
}

}  // namespace
}  // namespace pemaro::scripted
