// What the Write button sends for a band block shown under an edition: the limit
// checks first, then the edition's mark stamped into the block for KB and KC.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "band_codec.h"
#include "radio_image.h"
#include "transfer_machine.h"
#include "write_preparation.h"

namespace pemaro {
namespace {

struct PrepareCase {
  const char* name;
  BandPair limits;
  Edition edition;
  std::optional<LimitCheck> refusal;  // the first failing check
  std::optional<std::uint8_t> mark;   // stamped at the mark's offset and sent along
};

void PrintTo(const PrepareCase& row, std::ostream* os) { *os << row.name; }

class PrepareWriteTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareWriteTest, ChecksThenStampsTheMark) {
  const PrepareCase& c = GetParam();
  BandBlock block{};
  const auto bytes = encodeBands(c.limits);
  std::copy(bytes.begin(), bytes.end(), block.begin());
  block[kEditionMarkOffset] = 'X';  // whatever an earlier read left there
  for (std::size_t i = kEditionMarkOffset + 1; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xB0 + i);

  const WritePreparation prepared = prepareWrite(block, c.edition);
  EXPECT_EQ(prepared.request.direction, Direction::Write);
  EXPECT_EQ(prepared.refusal, c.refusal);
  BandBlock expected = block;
  if (c.mark) expected[kEditionMarkOffset] = *c.mark;
  EXPECT_EQ(prepared.request.block, expected);
  EXPECT_EQ(prepared.request.withEditionMark, c.mark.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareWriteTest,
    testing::Values(
        PrepareCase{"KbStampsT", presetOf(Edition::KB).limits, Edition::KB, std::nullopt, std::uint8_t{'T'}},
        PrepareCase{"KcStampsE", presetOf(Edition::KC).limits, Edition::KC, std::nullopt, std::uint8_t{'E'}},
        PrepareCase{"KaSendsNoMark", presetOf(Edition::KA).limits, Edition::KA, std::nullopt, std::nullopt},
        PrepareCase{
            "KbListEntryWithOwnLimits", {{{150, 160}, {410, 460}}}, Edition::KB, std::nullopt, std::uint8_t{'T'}},
        PrepareCase{"RefusedReversedVhfStampsNothing",
                    {{{160, 150}, {410, 460}}},
                    Edition::KB,
                    LimitCheck::VhfLowerBelowUpper,
                    std::nullopt},
        PrepareCase{"RefusedUhfTooHigh",
                    {{{136, 174}, {400, 520}}},
                    Edition::KC,
                    LimitCheck::UhfUpperBelowCeiling,
                    std::nullopt}),
    [](const testing::TestParamInfo<PrepareCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pemaro
