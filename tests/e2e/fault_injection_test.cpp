// Faults of the radio and of the line, injected by the simulated radio and met through the real
// serial port. Every case must end in a true success, the retry question or a clear message:
// never a hang, and never a "Read OK" or "Write OK" that the radio does not bear out.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <deque>
#include <functional>
#include <ostream>

#include "e2e_fixture.h"

namespace pemaro {
namespace {

// One row of the table: fault edits a working radio's configuration before the radio starts, and
// messages serves both as the expected boxes and as the source of whether the case counts as a
// success.
struct FaultCase {
  const char* name;
  Direction direction;
  std::function<void(sim::SimConfig&)> fault;
  // Holds one entry for each kQuestion in messages, so {true, false} goes with two questions:
  // Retry at the first, Cancel at the second.
  std::deque<bool> answers;  // to the retry question, true for Retry
  QStringList messages;      // every message box, in order
};

// PrintToStringParamName builds the test's name from this output, so a row's name must be unique
// in the table and hold only letters, digits and underscores.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

// TransferE2E already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FaultInjection : public TransferE2E, public testing::WithParamInterface<FaultCase> {};

// Reads a KB radio, or writes KC into a KA radio.
TEST_P(FaultInjection, EndsInTruthOrAClearMessage) {
  const FaultCase& c = GetParam();
  const bool read = c.direction == Direction::Read;
  sim::SimConfig config = RadioOf(read ? 1 : 0);
  c.fault(config);
  StartRadio(config);
  messenger().retryAnswers = c.answers;
  if (!read) window().modelList()->setCurrentIndex(2);
  const RadioImage radioBefore = radio().Memory();
  const RadioImage imageBefore = window().image();

  Press(read ? window().readButton() : window().writeButton());

  EXPECT_EQ(messenger().Texts(), c.messages);
  for (const RecordingMessenger::Message& message : messenger().messages) {
    // The question belongs to the transfer dialog; every other box sits over the main window.
    if (message.kind != RecordingMessenger::Kind::AskRetry) {
      EXPECT_EQ(message.parent, &window()) << message.text.toStdString();
    } else {
      // Under the specified question: the port that did not answer, and how.
      EXPECT_TRUE(message.detail.startsWith("On COM1: ") && message.detail.size() > 9) << message.detail.toStdString();
    }
  }
  const bool succeeded = c.messages.contains(read ? "Read OK" : "Write OK");
  const RadioImage radioAfter = radio().Memory();
  if (read) {
    EXPECT_EQ(radioAfter, radioBefore) << "a read changed the radio";
    if (succeeded) {
      EXPECT_EQ(bandBlockOf(window().image()), bandBlockOf(radioAfter));
      EXPECT_EQ(Fields(), kKbTexts);
    } else {
      EXPECT_EQ(window().image(), imageBefore);
      EXPECT_EQ(Fields(), kKaTexts);
    }
  } else if (succeeded) {
    RadioImage expected = radioBefore;
    const EditionPreset& kc = presetOf(Edition::KC);
    std::copy(kc.bytes.begin(), kc.bytes.end(), expected.begin() + kBandBlockStart);
    expected[kEditionMarkAddress] = 'E';
    EXPECT_EQ(radioAfter, expected);
  } else {
    EXPECT_EQ(radioAfter, radioBefore) << "a failed write changed the radio";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    testing::Values(
        FaultCase{"NoiseBeforeEveryReply",
                  Direction::Read,
                  [](sim::SimConfig& c) { c.noiseBytes = 3; },
                  {false},
                  {kQuestion}},
        FaultCase{"NoiseBeforeEveryReplyRetriedAsksAgain",
                  Direction::Read,
                  [](sim::SimConfig& c) { c.noiseBytes = 1; },
                  {true, false},
                  {kQuestion, kQuestion}},
        FaultCase{"NoiseBeforeEveryWriteReply",
                  Direction::Write,
                  [](sim::SimConfig& c) { c.noiseBytes = 2; },
                  {false},
                  {kQuestion}},
        FaultCase{"ByteLostFromHandshakeReplyOnce",
                  Direction::Read,
                  [](sim::SimConfig& c) { c.dropByteInReplyTo = 0x02; },
                  {},
                  {"Read OK"}},
        FaultCase{"ByteLostFromReadReplyThenRetry",
                  Direction::Read,
                  [](sim::SimConfig& c) {
                    c.dropByteInReplyTo = 'R';
                    c.dropIndex = 9;
                  },
                  {true},
                  {kQuestion, "Read OK"}},
        FaultCase{"ByteLostFromWriteReplyOnce",
                  Direction::Write,
                  [](sim::SimConfig& c) { c.dropByteInReplyTo = 'W'; },
                  {},
                  {"Write OK"}},
        FaultCase{"WriteRefusedByTheRadio",
                  Direction::Write,
                  [](sim::SimConfig& c) { c.wrongBlockReply = true; },
                  {false},
                  {kQuestion}},
        FaultCase{"ReadReplyInSmallPieces",
                  Direction::Read,
                  [](sim::SimConfig& c) {
                    c.splitBytes = 3;
                    c.splitGapMs = 20;
                  },
                  {},
                  {"Read OK"}},
        FaultCase{"WriteReplyInSmallPieces",
                  Direction::Write,
                  [](sim::SimConfig& c) {
                    c.splitBytes = 1;
                    c.splitGapMs = 20;
                  },
                  {},
                  {"Write OK"}},
        FaultCase{"RadioJustInsideTheTimeOut",
                  Direction::Read,
                  [](sim::SimConfig& c) { c.replyDelayMs = 850; },
                  {},
                  {"Read OK"}},
        FaultCase{"RadioSlowerThanTheTimeOut",
                  Direction::Read,
                  [](sim::SimConfig& c) { c.replyDelayMs = 1300; },
                  {false},
                  {kQuestion}},
        FaultCase{"HangUpBeforeTheWritePacket",
                  Direction::Write,
                  // The two reads before the write (handshake, identify, acknowledge, read
                  // request, end, each), then the write's handshake, identify and acknowledge.
                  [](sim::SimConfig& c) { c.hangUpAfter = 13; },
                  {},
                  {kReselect}},
        FaultCase{"CableWithoutEcho", Direction::Read, [](sim::SimConfig& c) { c.echo = false; }, {false}, {kQuestion}},
        FaultCase{"WrongServiceModeWord",
                  Direction::Write,
                  [](sim::SimConfig& c) { c.serviceModeWord = "MARLINS"; },
                  {false},
                  {kQuestion}}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace pemaro
