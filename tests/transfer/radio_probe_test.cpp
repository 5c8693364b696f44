// The probe of one port, fed what a line shows, for what the simulated lines do not show: an echo
// cut short, a radio that takes the handshake and then falls silent, a probe stopped half way.
// The verdict is what the probe sent, and what it says it found.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "radio_probe.h"

namespace pemaro {
namespace {

const Bytes kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};
const Bytes kIdentify{'M', 0x02};
const Bytes kEnd{'E'};

Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Carries out the probe's actions as a host would, keeping what it sent and its result.
struct Host {
  RadioProbe probe{ServiceModeWord::standard()};
  std::vector<Bytes> sent;
  std::optional<RadioProbeResult> result;
  bool closed = false;

  void Run(ProbeActions actions) {
    carryOut(std::move(actions), [this](ProbeAction& action) -> ProbeActions {
      if (auto* send = std::get_if<action::Send>(&action)) sent.push_back(send->packet);
      if (std::holds_alternative<action::ClosePort>(action)) closed = true;
      if (auto* done = std::get_if<action::ProbeDone>(&action)) result = done->result;
      if (std::holds_alternative<action::OpenPort>(action)) return probe.onPortOpened(true);
      return {};
    });
  }
};

struct ProbeRow {
  const char* name;
  std::function<void(Host&)> line;  // what the line does after the port opened
  ProbeFinding finding;
  std::vector<Bytes> sent;
  std::optional<std::uint8_t> formatCode = std::nullopt;
};
void PrintTo(const ProbeRow& row, std::ostream* os) { *os << row.name; }

const Bytes kIdentifyReply{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};

const ProbeRow kRows[] = {
    // Three bytes of the echo, then nothing: lost on the way back, not a cable that echoes.
    {"AnEchoCutShort",
     [](Host& h) { h.Run(h.probe.onTick(Bytes(kHandshake.begin(), kHandshake.begin() + 3))); },
     ProbeFinding::EchoGarbled,
     {kHandshake, kEnd}},
    // The echo of the last probe's end packet in front of the handshake's echo, on a cable with no
    // radio: the bytes come in as the threshold allows, and the cable is not called faulty.
    {"AStrayEndEchoInFrontOnACableAlone",
     [](Host& h) {
       h.Run(h.probe.onReceived(Joined(kEnd, kHandshake)));
       h.Run(h.probe.onTick());
     },
     ProbeFinding::EchoOnly,
     {kHandshake, kEnd}},
    // The same stray byte in front of a radio's answer: the answer still counts.
    {"AStrayEndEchoInFrontOfTheRadiosAnswer",
     [](Host& h) {
       h.Run(h.probe.onReceived(Joined(kEnd, kHandshake)));
       h.Run(h.probe.onReceived(Bytes{0x06}));
       h.Run(h.probe.onReceived(Joined(kIdentify, kIdentifyReply)));
     },
     ProbeFinding::RadioAnswers,
     {kHandshake, kIdentify, kEnd},
     3},
    // The radio took the handshake and fell silent: it is there and in its service mode, so it
    // gets the end packet; its format is not known.
    {"ARadioSilentAfterTheHandshake",
     [](Host& h) {
       h.Run(h.probe.onReceived(Joined(kHandshake, {0x06})));
       h.Run(h.probe.onTick(kIdentify));
     },
     ProbeFinding::RadioAnswers,
     {kHandshake, kIdentify, kEnd}},
    // The answer in two parts: the probe waits for the rest rather than judging half of it.
    {"AnIdentifyReplyInTwoParts",
     [](Host& h) {
       h.Run(h.probe.onReceived(Joined(kHandshake, {0x06})));
       const Bytes reply = Joined(kIdentify, kIdentifyReply);
       h.Run(h.probe.onReceived(Bytes(reply.begin(), reply.begin() + 4)));
       h.Run(h.probe.onReceived(Bytes(reply.begin() + 4, reply.end())));
     },
     ProbeFinding::RadioAnswers,
     {kHandshake, kIdentify, kEnd},
     3},
    // The echo whole, then the refusal byte.
    {"ARefusal",
     [](Host& h) { h.Run(h.probe.onReceived(Joined(kHandshake, {0x15}))); },
     ProbeFinding::Refused,
     {kHandshake, kEnd}},
    // Stopped once the handshake was taken: the radio still leaves its service mode.
    {"StoppedAfterTheHandshakeWasTaken",
     [](Host& h) {
       h.Run(h.probe.onReceived(Joined(kHandshake, {0x06})));
       h.Run(h.probe.stop());
     },
     ProbeFinding::Stopped,
     {kHandshake, kIdentify, kEnd}},
    // Stopped before anything came back: a slow radio may still be taking the handshake, so it
    // gets the end packet too.
    {"StoppedOnASilentLine", [](Host& h) { h.Run(h.probe.stop()); }, ProbeFinding::Stopped, {kHandshake, kEnd}},
};

class RadioProbeLine : public testing::TestWithParam<ProbeRow> {};

TEST_P(RadioProbeLine, FindsWhatTheLineShowsAndEndsWhatAnswered) {
  const ProbeRow& row = GetParam();
  Host host;
  host.Run(host.probe.start());
  ASSERT_EQ(host.sent, std::vector<Bytes>{kHandshake});
  row.line(host);
  ASSERT_TRUE(host.result);
  EXPECT_EQ(probeFindingName(host.result->finding), probeFindingName(row.finding));
  EXPECT_EQ(host.sent, row.sent);
  EXPECT_EQ(host.result->endSent, row.sent.back() == kEnd);
  EXPECT_EQ(host.result->formatCode, row.formatCode);
  EXPECT_TRUE(host.closed);
  // Done is done: a late byte or tick sends nothing more.
  host.Run(host.probe.onTick());
  host.Run(host.probe.onReceived(Bytes{0x06}));
  EXPECT_EQ(host.sent, row.sent);
}

struct RowName {
  std::string operator()(const testing::TestParamInfo<ProbeRow>& row) const { return row.param.name; }
};

INSTANTIATE_TEST_SUITE_P(Probe, RadioProbeLine, testing::ValuesIn(kRows), RowName());

TEST(RadioProbe, APortThatDoesNotOpenIsToldAndGetsNothing) {
  RadioProbe probe(ServiceModeWord::standard());
  ProbeActions actions = probe.start();
  ASSERT_TRUE(std::holds_alternative<action::OpenPort>(actions.back()));
  actions = probe.onPortOpened(false, "busy");
  ASSERT_EQ(actions.size(), 1U);
  const auto* done = std::get_if<action::ProbeDone>(&actions.front());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result.finding, ProbeFinding::NotOpened);
  EXPECT_EQ(done->result.reason, "busy");
  EXPECT_FALSE(done->result.handshakeSent);
}

}  // namespace
}  // namespace pemaro
