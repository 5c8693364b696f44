// Good exchanges end to end, the handshake and identify rules, the progress label and the
// dialog's start and end.
#include <stdexcept>
#include <string>
#include <vector>

#include "transfer_script.h"

namespace pemaro::scripted {
namespace {

using namespace std::chrono_literals;

const Bytes kRadioBlock{0x13, 0x17, 0x64, 0x40, 0x47, 0x00, 0x45, 0x01,
                        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
const Bytes kAllFF(16, 0xFF);
// Image bytes 0xF80..0xF86 in the write rows: edition KB with its mark "T".
const Bytes kImageKbMarked{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54};

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FullRow {
  const char* name;
  bool reading;
  std::uint8_t formatCode;
  bool writeMark;
  std::uint8_t ackReply;
  Bytes blockPacket;  // read request or write packet, exactly
  Bytes blockReply;   // after its echo
  Bytes bandAfter;    // image 0xF80.. afterwards; empty: unchanged
};

const FullRow kFullRows[] = {
    {"ReadStoresAll16Bytes", true, 3, false, 0x06, wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock),
     kRadioBlock},
    {"ReadAllFF", true, 0, false, 0x06, wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kAllFF), kAllFF},
    {"ReadAckAnsweredWithW", true, 3, false, 0x57, wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock),
     kRadioBlock},
    {"ReadIgnoresRadioAddressAndLength", true, 3, false, 0x06, wire::ReadRequest(0xF80),
     Concat({0x57, 0x00, 0x00, 0x00}, kRadioBlock), kRadioBlock},
    {"ReadTakesAckInPlaceOfW", true, 3, false, 0x06, wire::ReadRequest(0xF80),
     Concat({0x06, 0x0F, 0x80, 0x10}, kRadioBlock), kRadioBlock},
    {"ReadDropsBytesBeyondTheBlock", true, 3, false, 0x06, wire::ReadRequest(0xF80),
     Concat(wire::ReadReply(0xF80, kRadioBlock), {0xAA, 0xBB, 0xCC}), kRadioBlock},
    {"WriteFormat3WithMark", false, 3, true, 0x06,
     {0x57, 0x0F, 0x80, 0x07, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54}, {0x06}, {}},
    {"WriteFormat3WithoutMark", false, 3, false, 0x06, {0x57, 0x0F, 0x80, 0x06, 0x14, 0x14, 0x48, 0x42, 0x45, 0x00},
     {0x06}, {}},
    {"WriteFormat0", false, 0, false, 0x06, {0x57, 0x0F, 0x80, 0x03, 0x14, 0x14, 0x48}, {0x06}, {}},
    {"WriteFormat5WithMark", false, 5, true, 0x06, {0x57, 0x0F, 0x80, 0x03, 0x14, 0x14, 0x48}, {0x06}, {}},
};

class FullExchange : public TransferTestP<FullRow> {};

TEST_P(FullExchange, MovesTheBandBlockAndEnds) {
  const FullRow& row = GetParam();
  std::copy(kImageKbMarked.begin(), kImageKbMarked.end(), shared.TuneData.begin() + kBandBlockStart);
  before = shared.TuneData;
  shared.WriteModelMark = row.writeMark;
  shared.ComPortNumber = 4;

  Start(row.reading);
  EXPECT_FALSE(shared.TransferOk);
  std::vector<Exchange> script = Opening(row.formatCode);
  script.push_back({wire::Acknowledge(), Bytes{row.ackReply}});
  script.push_back({row.blockPacket, row.blockReply});
  Run(script);

  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::End()});
  EXPECT_FALSE(line.portOpen) << "the port closes right after the end packet";
  EXPECT_TRUE(shared.TransferOk);
  EXPECT_TRUE(machine.closeRequested());
  if (!row.reading) {
    EXPECT_EQ(shared.BlockLength, static_cast<int>(row.blockPacket.size()) - 4);
  }

  const int blockThreshold = row.reading ? 24 : static_cast<int>(row.blockPacket.size()) + 1;
  EXPECT_EQ(line.thresholds, (std::vector<int>{0, 8, 9, 2, blockThreshold}));
  EXPECT_EQ(line.timerStarts, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms, 1000ms, 1ms}));
  EXPECT_EQ(line.openedPorts, std::vector<int>{4});
  EXPECT_EQ(line.captions, std::vector<std::string>{std::string(row.reading ? kReadCaption : kWriteCaption)});
  using Shown = std::pair<double, std::string>;
  EXPECT_EQ(line.progress, (std::vector<Shown>{{0.0, "Complete:0%"}, {0.0, "Complete:%"}, {1.0, "Complete:100%"}}));
  EXPECT_TRUE(line.errors.empty());
  EXPECT_TRUE(line.questions.empty());

  if (row.bandAfter.empty()) {
    EXPECT_TRUE(BandBlockUnchanged()) << "a write never changes the image";
  } else {
    EXPECT_TRUE(std::equal(row.bandAfter.begin(), row.bandAfter.end(), shared.TuneData.begin() + kBandBlockStart));
  }

  EXPECT_EQ(line.dialogCloses, 0);
  ASSERT_TRUE(line.Tick(machine));
  EXPECT_EQ(line.dialogCloses, 1);
  EXPECT_FALSE(line.timerRunning);
}

INSTANTIATE_TEST_SUITE_P(Transfer, FullExchange, ::testing::ValuesIn(kFullRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The handshake reply is the byte after seven echoed bytes, whatever those seven hold.
class HandshakeEcho : public TransferTestP<Bytes> {};

TEST_P(HandshakeEcho, ReplyIsTakenWhateverTheEchoHolds) {
  const Bytes garbled = GetParam();
  line.echo = [garbled](const Bytes& packet) { return packet.at(0) == 0x02 ? garbled : packet; };
  Start(false);
  Run({{wire::Handshake(kDefaultServiceModeWord), Bytes{wire::kAck}}});
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Identify()});
  EXPECT_EQ(machine.step(), 2);
  EXPECT_EQ(machine.retryCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfer, HandshakeEcho,
                         ::testing::Values(Bytes(7, 0x00), Bytes(7, 0xFF), Bytes(7, 0x15),
                                           Bytes{0x02, 'X', 'X', 'X', 'X', 'X', 'X'}));

// The word's first letter never goes on the wire.
class ServiceModeWord : public TransferTestP<std::string> {};

TEST_P(ServiceModeWord, FormsTheHandshake) {
  const std::string word = GetParam();
  TransferMachine other{shared, line, word};
  shared.IsReading = true;
  other.Load();
  EXPECT_EQ(line.TakeSent(), std::vector<Bytes>{wire::Handshake(word)});
  EXPECT_EQ(line.sent.at(0).size(), 7u);
  EXPECT_EQ(line.thresholds.back(), 8);
  other.Unload();
}

INSTANTIATE_TEST_SUITE_P(Transfer, ServiceModeWord, ::testing::Values("KESTRAL", "ABCDEFG", "ZYXWVUT"));

TEST(ServiceModeWordCheck, AcceptsOnlySevenCapitals) {
  struct Case {
    std::string_view word;
    bool valid;
  };
  const Case cases[] = {{"KESTRAL", true}, {"AAAAAAA", true},  {"KESTRA", false}, {"KESTRALS", false},
                        {"Kestral", false}, {"KEST1AL", false}, {"", false},      {"KES RAL", false},
                        {std::string_view("KES\0RAL", 7), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidServiceModeWord(c.word), c.valid) << '"' << c.word << '"';
    SharedState shared;
    ScriptedLine line;
    if (c.valid) {
      EXPECT_NO_THROW(TransferMachine(shared, line, std::string(c.word)));
    } else {
      EXPECT_THROW(TransferMachine(shared, line, std::string(c.word)), std::invalid_argument);
    }
  }
}

TEST(ProgressLabelFormat, WholePercentWithoutLeadingZeros) {
  struct Case {
    double fraction;
    const char* label;
  };
  const Case cases[] = {{0.0, "Complete:%"},   {0.004, "Complete:%"},  {0.006, "Complete:1%"},
                        {0.25, "Complete:25%"}, {0.999, "Complete:100%"}, {1.0, "Complete:100%"}};
  for (const Case& c : cases) EXPECT_EQ(ProgressLabel(c.fraction), c.label) << c.fraction;
}

// A port that cannot be opened: one message with the reason, nothing sent, the dialog
// closes at the first tick.
class PortOpenFailure : public TransferTestP<bool> {};

TEST_P(PortOpenFailure, ReportsOnceAndClosesWithoutSending) {
  shared.ComPortNumber = 7;
  line.openResults.push_back({false, "COM7 is in use by another program"});
  Start(GetParam());
  EXPECT_TRUE(line.sent.empty());
  EXPECT_EQ(line.openedPorts, std::vector<int>{7});
  ASSERT_EQ(line.errors.size(), 1u);
  EXPECT_EQ(line.errors[0].first, kReselectPortMessage);
  EXPECT_EQ(line.errors[0].second, "COM7 is in use by another program");
  EXPECT_TRUE(line.captions.empty());
  EXPECT_TRUE(machine.closeRequested());
  EXPECT_EQ(line.timerStarts, std::vector<std::chrono::milliseconds>{1ms});
  ASSERT_TRUE(line.Tick(machine));
  EXPECT_EQ(line.dialogCloses, 1);
  EXPECT_FALSE(shared.TransferOk);
  EXPECT_EQ(line.errors.size(), 1u);
  EXPECT_TRUE(line.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Transfer, PortOpenFailure, ::testing::Bool());

// Closing the dialog through its frame mid-transfer: the unload cleans up, and events that
// were still on their way do nothing.
class UnloadMidTransfer : public TransferTestP<int> {};

TEST_P(UnloadMidTransfer, LeavesNothingRunning) {
  const int exchangesDone = GetParam();
  Start(true);
  std::vector<Exchange> script = Opening(3);
  script.push_back({wire::Acknowledge(), Bytes{wire::kAck}});
  script.resize(static_cast<std::size_t>(exchangesDone));
  Run(script);
  line.TakeSent();
  machine.Unload();
  EXPECT_FALSE(shared.IsReading);
  EXPECT_FALSE(line.portOpen);
  EXPECT_FALSE(line.timerRunning);
  EXPECT_FALSE(shared.TransferOk);

  machine.OnReceive(Concat(wire::ReadRequest(0xF80), wire::ReadReply(0xF80, kRadioBlock)));
  machine.OnTick();
  EXPECT_TRUE(line.TakeSent().empty());
  EXPECT_EQ(line.dialogCloses, 0);
  EXPECT_TRUE(line.questions.empty());
  EXPECT_TRUE(BandBlockUnchanged());
}

INSTANTIATE_TEST_SUITE_P(Transfer, UnloadMidTransfer, ::testing::Values(0, 1, 2, 3));

}  // namespace
}  // namespace pemaro::scripted
