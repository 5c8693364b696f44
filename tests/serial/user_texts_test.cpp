// The words the user reads for what the core reports: the window's own texts, exactly.
#include "user_texts.h"

#include <gtest/gtest.h>

namespace pemaro {
namespace {

// Pins the user-facing strings character for character, so any change to wording, spacing or
// punctuation in the text functions fails here. Where a function maps many inputs, a table pairs
// each input with its full expected string.
TEST(UserTexts, CaptionsAndTheQuestion) {
  EXPECT_EQ(captionText(Direction::Read), "Read data from radio");
  EXPECT_EQ(captionText(Direction::Write), "Write data into radio");
  // No space follows the exclamation mark; adding one breaks the match.
  EXPECT_EQ(questionText(Question::Retry), "Check connection!Retry or cancel?");
  EXPECT_EQ(reselectPortText(), "Please reselect COM port!");
}

// A whole percentage without leading zeros; one that rounds to 0 prints no digits at all.
TEST(UserTexts, ProgressLabel) {
  struct Case {
    double fraction;
    const char* label;
  };
  // 0.004 is 0.4 percent and rounds to 0, so the digits vanish; 0.006 rounds up to 1, and 0.999
  // already shows 100.
  const Case cases[] = {{0.0, "Complete:%"},    {0.004, "Complete:%"},    {0.006, "Complete:1%"},
                        {0.25, "Complete:25%"}, {0.999, "Complete:100%"}, {1.0, "Complete:100%"}};
  for (const Case& c : cases) EXPECT_EQ(progressText(c.fraction), c.label) << c.fraction;
}

TEST(UserTexts, EveryLimitCheckHasItsMessage) {
  struct Case {
    LimitCheck check;
    const char* message;
  };
  // Listed by hand: a new LimitCheck value goes untested until it gets a row.
  const Case cases[] = {
      {LimitCheck::VhfLowerBelowUpper, "VHF Band Lower Limit must less than Upper Limit"},
      {LimitCheck::UhfLowerBelowUpper, "UHF Band Lower Limit must less than Upper Limit"},
      {LimitCheck::VhfLowerFromLowest, "VHF Band Lower Limit must not less than 130MHz"},
      {LimitCheck::VhfUpperBelowCeiling, "VHF Band Upper Limit must less than 300MHz"},
      {LimitCheck::UhfLowerFromLowest, "UHF Band Lower Limit must not less than 200MHz"},
      {LimitCheck::UhfUpperBelowCeiling, "UHF Band Upper Limit must less than 520MHz"},
  };
  for (const Case& c : cases) EXPECT_EQ(limitCheckText(c.check), c.message) << static_cast<int>(c.check);
}

TEST(UserTexts, PortFailureNamesALossBeforeTheReopen) {
  TransferResult failed;
  // lostReason is still unset, so the reason stands alone.
  failed.reason = "no such device: /dev/ttyUSB0";
  EXPECT_EQ(portFailureDetail(failed), "no such device: /dev/ttyUSB0");
  // reason keeps its earlier value, so the detail now joins both, the loss first.
  failed.lostReason = "/dev/ttyUSB0 was removed";
  EXPECT_EQ(portFailureDetail(failed), "/dev/ttyUSB0 was removed; reopening it: no such device: /dev/ttyUSB0");
}

}  // namespace
}  // namespace pemaro
