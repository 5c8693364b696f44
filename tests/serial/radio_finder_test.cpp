// The radio finder against simulated radios and lines on pseudo-terminals: which ports it asks,
// what it makes of each, judged by what each line received and what the radio holds.
#include "radio_finder.h"

#include <gtest/gtest.h>
#include <QTest>

#include <map>
#include <vector>

#include "pty_radio.h"

namespace pemaro {
namespace {

using Packet = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Packet kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};
const Packet kIdentify{'M', 0x02};
const Packet kEnd{'E'};

constexpr int kEnds = 15000;  // ms; a find over these lines ends long before this

// The system's word on each device, as a test decides it: USB ids for some, nothing for the rest.
class FakeAdapters : public AdapterLookup {
 public:
  std::map<QString, AdapterInfo> known;
  std::optional<AdapterInfo> adapterFor(const QString& device) const override {
    const auto found = known.find(device);
    if (found == known.end()) return std::nullopt;
    return found->second;
  }
};

AdapterInfo UsbAdapter() {
  AdapterInfo info;
  info.description = QStringLiteral("USB serial converter");
  info.vendorId = 0x1a86;
  info.productId = 0x7523;
  return info;
}

FindCandidate Candidate(int number, const sim::PtyRadio& line, bool named) {
  return {number, line.DevicePath(), named, {}};
}

struct FindRun {
  std::vector<PortFinding> found;  // portFound, in order
  std::vector<int> started;        // portStarted, in order
  std::vector<PortFinding> finished;
  bool ended = false;
};

void Watch(RadioFinder& finder, FindRun& run) {
  QObject::connect(&finder, &RadioFinder::portStarted,
                   [&run](const PortFinding& finding) { run.started.push_back(finding.port.number); });
  QObject::connect(&finder, &RadioFinder::portFound,
                   [&run](const PortFinding& finding) { run.found.push_back(finding); });
  QObject::connect(&finder, &RadioFinder::finished, [&run](const std::vector<PortFinding>& findings) {
    run.finished = findings;
    run.ended = true;
  });
}

sim::SimConfig Silent(bool echo) {
  sim::SimConfig config;
  config.silent = true;
  config.echo = echo;
  return config;
}

// A radio, a cable with no radio, no cable, and two lines nobody named: one behind a USB-serial
// adapter (asked), one behind no such adapter (left alone).
TEST(RadioFinder, AsksNamedAndUsbPortsOnlyAndTellsEachLineApart) {
  sim::PtyRadio radio, cable(Silent(true)), nothing(Silent(false)), usb, other;
  const RadioImage before = radio.Memory();
  FakeAdapters adapters;
  adapters.known[QString::fromStdString(usb.DevicePath())] = UsbAdapter();
  RadioFinder finder(ServiceModeWord::standard(), adapters);
  FindRun run;
  Watch(finder, run);

  const std::vector<FindCandidate> candidates{Candidate(1, radio, true), Candidate(2, cable, true),
                                              Candidate(3, nothing, true), Candidate(4, usb, false),
                                              Candidate(5, other, false)};
  const std::vector<PortFinding> plan = finder.plan(candidates);
  ASSERT_EQ(plan.size(), 5U);
  EXPECT_EQ(plan[3].skip, FindSkip::None);
  EXPECT_EQ(plan[4].skip, FindSkip::NotUsbSerial);
  finder.start(candidates);
  EXPECT_TRUE(run.found.empty()) << "a signal from within start()";
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.ended; }, kEnds));

  EXPECT_EQ(run.started, (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(run.found.size(), 5U);
  ASSERT_EQ(run.finished.size(), 5U);
  const struct {
    ProbeFinding finding;
    bool endSent;
  } expected[] = {{ProbeFinding::RadioAnswers, true},
                  {ProbeFinding::EchoOnly, true},
                  {ProbeFinding::NoEcho, true},
                  {ProbeFinding::RadioAnswers, true}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(run.found[i].port.number, static_cast<int>(i + 1));
    EXPECT_EQ(probeFindingName(run.found[i].probe.finding), probeFindingName(expected[i].finding));
    EXPECT_EQ(run.found[i].probe.endSent, expected[i].endSent);
  }
  EXPECT_EQ(run.found[0].probe.formatCode, std::optional<std::uint8_t>(3));
  EXPECT_EQ(run.found[4].skip, FindSkip::NotUsbSerial);

  // Each radio: the handshake, the identify, the end packet, and nothing written.
  for (sim::PtyRadio* answering : {&radio, &usb}) {
    ASSERT_TRUE(answering->WaitForPackets(3, 2s));
    EXPECT_EQ(answering->Received(), (std::vector<Packet>{kHandshake, kIdentify, kEnd}));
  }
  EXPECT_EQ(radio.Memory(), before);
  // One handshake each on the silent lines, no retry, and the end packet after it (a line with no
  // radio frames no packet after the handshake: its bytes are what it received).
  Packet handshakeThenEnd = kHandshake;
  handshakeThenEnd.insert(handshakeThenEnd.end(), kEnd.begin(), kEnd.end());
  for (sim::PtyRadio* silent : {&cable, &nothing}) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent->ReceivedBytes().size() >= handshakeThenEnd.size(); }, 2000));
    EXPECT_EQ(silent->ReceivedBytes(), handshakeThenEnd);
  }
  EXPECT_EQ(other.ReceivedBytes(), Packet{});
}

// The cases a line can show when the radio does not simply answer: a garbling adapter with or
// without a radio behind it, a radio that refuses the handshake (the word is wrong), a radio of
// another format.
TEST(RadioFinder, TellsGarbledRefusedAndOtherFormatApart) {
  struct Row {
    const char* name;
    sim::SimConfig config;
    ProbeFinding finding;
    std::vector<Packet> received;
  };
  sim::SimConfig garbling;
  garbling.garbleEcho = true;
  sim::SimConfig garblingNoRadio = garbling;
  garblingNoRadio.silent = true;
  sim::SimConfig otherWord;
  otherWord.wrongHandshake = true;
  sim::SimConfig vhfOnly;
  vhfOnly.formatCode = 1;
  const Row rows[] = {
      {"GarblingAdapterAndRadio", garbling, ProbeFinding::EchoGarbled, {kHandshake, kEnd}},
      {"GarblingAdapterNoRadio", garblingNoRadio, ProbeFinding::EchoGarbled, {kHandshake, kEnd}},
      {"RefusedHandshake", otherWord, ProbeFinding::Refused, {kHandshake, kEnd}},
      {"VhfOnlyRadio", vhfOnly, ProbeFinding::RadioAnswers, {kHandshake, kIdentify, kEnd}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::PtyRadio line(row.config);
    FakeAdapters adapters;
    RadioFinder finder(ServiceModeWord::standard(), adapters);
    FindRun run;
    Watch(finder, run);
    finder.start({Candidate(7, line, true)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.ended; }, kEnds));
    ASSERT_EQ(run.found.size(), 1U);
    EXPECT_EQ(probeFindingName(run.found[0].probe.finding), probeFindingName(row.finding));
    // By the bytes: a radio out of its service mode frames no end packet.
    Packet bytes;
    for (const Packet& packet : row.received) bytes.insert(bytes.end(), packet.begin(), packet.end());
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.ReceivedBytes().size() >= bytes.size(); }, 2000));
    EXPECT_EQ(line.ReceivedBytes(), bytes);
    if (row.finding == ProbeFinding::RadioAnswers) {
      EXPECT_EQ(run.found[0].probe.formatCode, std::optional<std::uint8_t>(1));
      EXPECT_FALSE(takesBothBands(*run.found[0].probe.formatCode));
    }
  }
}

// Stopped while a silent line is being asked: that port is Stopped, the next is never asked.
TEST(RadioFinder, StopLeavesTheRestUnasked) {
  sim::PtyRadio cable(Silent(true)), radio;
  FakeAdapters adapters;
  RadioFinder finder(ServiceModeWord::standard(), adapters);
  FindRun run;
  Watch(finder, run);
  QObject::connect(
      &finder, &RadioFinder::portStarted, &finder, [&finder] { finder.stop(); }, Qt::QueuedConnection);
  finder.start({Candidate(1, cable, true), Candidate(2, radio, true)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.ended; }, kEnds));
  ASSERT_EQ(run.found.size(), 2U);
  EXPECT_EQ(run.found[0].probe.finding, ProbeFinding::Stopped);
  EXPECT_EQ(run.found[1].probe.finding, ProbeFinding::Stopped);
  EXPECT_FALSE(run.found[1].probe.handshakeSent);
  EXPECT_EQ(radio.ReceivedBytes(), Packet{});
}

// A port that names no device, and one whose settings line is wrong: skipped, nothing opened.
TEST(RadioFinder, SkipsPortsWithNoDeviceOrAWrongLine) {
  FakeAdapters adapters;
  RadioFinder finder(ServiceModeWord::standard(), adapters);
  const std::vector<PortFinding> plan =
      finder.plan({{8, "/nonexistent/ttyPemaro8", true, {}}, {9, {}, true, QStringLiteral("wrong line")}});
  ASSERT_EQ(plan.size(), 2U);
  EXPECT_EQ(plan[0].skip, FindSkip::NoDevice);
  EXPECT_EQ(plan[1].skip, FindSkip::SettingsError);
}

}  // namespace
}  // namespace pemaro
