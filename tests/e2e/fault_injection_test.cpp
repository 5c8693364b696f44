// Faults of the radio and of the line, injected by the simulated radio and met through the real
// serial port. Every case must end in a true success, the retry question or a clear message:
// never a hang, and never a "Read OK" or "Write OK" that the radio does not bear out.
#include <gtest/gtest.h>

#include <QComboBox>
#include <functional>

#include "e2e_fixture.h"

namespace pemaro {
namespace {

const QString kQuestion = QStringLiteral("Check connection!Retry or cancel?");
const QString kReselect = QStringLiteral("Please reselect COM port!");

enum class Direction { Read, Write };

struct FaultCase {
  const char* name;
  Direction direction;
  std::function<void(sim::SimConfig&)> fault;
  std::deque<bool> answers;  // to the retry question, true for Retry
  QStringList messages;      // every message box, in order
};

// Test names in listings and failures show the row's name, not its bytes.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

class FaultInjection : public TransferE2E, public testing::WithParamInterface<FaultCase> {};

// Reads a KB radio, or writes KC into a KA radio.
TEST_P(FaultInjection, EndsInTruthOrAClearMessage) {
  const FaultCase& c = GetParam();
  const bool read = c.direction == Direction::Read;
  sim::SimConfig config = RadioOf(read ? 1 : 0);
  c.fault(config);
  StartRadio(config);
  messenger_.retryAnswers = c.answers;
  if (!read) form_.ComboModel()->setCurrentIndex(2);
  const TuneImage radioBefore = radio_->Memory();

  Press(read ? form_.CommandRead() : form_.CommandWrite());

  EXPECT_EQ(messenger_.Texts(), c.messages);
  const bool succeeded = c.messages.contains(read ? "Read OK" : "Write OK");
  EXPECT_EQ(state_.TransferOk, succeeded);
  EXPECT_FALSE(state_.IsReading);
  const TuneImage radioAfter = radio_->Memory();
  if (read) {
    EXPECT_EQ(radioAfter, radioBefore);
    const QStringList expected = succeeded ? QStringList{"144", "148", "420", "450"}
                                           : QStringList{"136", "174", "400", "470"};
    EXPECT_EQ(Fields(), expected);
  } else if (succeeded) {
    const auto& kc = kEditions[2];
    for (std::size_t i = 0; i < kc.bytes.size(); ++i) EXPECT_EQ(radioAfter[kBandBlockStart + i], kc.bytes[i]) << i;
    EXPECT_EQ(radioAfter[kModelMarkOffset], 'E');
  } else {
    EXPECT_EQ(radioAfter, radioBefore) << "a failed write changed the radio";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    testing::Values(
        FaultCase{"NoiseBeforeEveryReply", Direction::Read, [](sim::SimConfig& c) { c.noiseBytes = 3; }, {false},
                  {kQuestion}},
        FaultCase{"ByteLostFromHandshakeReplyOnce", Direction::Read,
                  [](sim::SimConfig& c) { c.dropByteInReplyTo = 0x02; }, {}, {"Read OK"}},
        FaultCase{"ByteLostFromReadReplyThenRetry", Direction::Read,
                  [](sim::SimConfig& c) {
                    c.dropByteInReplyTo = 'R';
                    c.dropIndex = 9;
                  },
                  {true}, {kQuestion, "Read OK"}},
        FaultCase{"ByteLostFromWriteReplyOnce", Direction::Write,
                  [](sim::SimConfig& c) { c.dropByteInReplyTo = 'W'; }, {}, {"Write OK"}},
        FaultCase{"ReadReplyInSmallPieces", Direction::Read,
                  [](sim::SimConfig& c) {
                    c.splitBytes = 3;
                    c.splitGapMs = 20;
                  },
                  {}, {"Read OK"}},
        FaultCase{"WriteReplyInSmallPieces", Direction::Write,
                  [](sim::SimConfig& c) {
                    c.splitBytes = 1;
                    c.splitGapMs = 20;
                  },
                  {}, {"Write OK"}},
        FaultCase{"RadioJustInsideTheTimeOut", Direction::Read, [](sim::SimConfig& c) { c.replyDelayMs = 850; }, {},
                  {"Read OK"}},
        FaultCase{"RadioSlowerThanTheTimeOut", Direction::Read, [](sim::SimConfig& c) { c.replyDelayMs = 1300; },
                  {false}, {kQuestion}},
        FaultCase{"HangUpBeforeTheWritePacket", Direction::Write, [](sim::SimConfig& c) { c.hangUpAfter = 3; }, {},
                  {kReselect}},
        FaultCase{"CableWithoutEcho", Direction::Read, [](sim::SimConfig& c) { c.echo = false; }, {false},
                  {kQuestion}},
        FaultCase{"WrongServiceModeWord", Direction::Write,
                  [](sim::SimConfig& c) { c.serviceModeWord = "MARLINS"; }, {false}, {kQuestion}}),
    [](const testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pemaro
