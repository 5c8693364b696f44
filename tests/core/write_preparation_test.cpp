// What the Write button sends for a band block shown under a model list entry: the limit
// checks first, then the edition's mark stamped into the block for KB and KC.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "band_codec.h"
#include "radio_image.h"
#include "transfer_machine.h"

namespace pemaro {
namespace {

struct PrepareCase {
  const char* name;
  BandPair limits;
  int edition;                         // model list index
  std::optional<std::string> refusal;  // the first failing check's message
  std::optional<std::uint8_t> mark;    // stamped at the mark's offset and sent along
};

void PrintTo(const PrepareCase& row, std::ostream* os) { *os << row.name; }

class PrepareWriteTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareWriteTest, ChecksThenStampsTheMark) {
  const PrepareCase& c = GetParam();
  BandBlock block{};
  const auto bytes = EncodeBands(c.limits);
  std::copy(bytes.begin(), bytes.end(), block.begin());
  block[kEditionMarkOffset] = 'X';  // whatever an earlier read left there
  for (std::size_t i = kEditionMarkOffset + 1; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xB0 + i);

  const WritePreparation prepared = PrepareWrite(block, c.edition);
  EXPECT_EQ(prepared.request.direction, Direction::Write);
  EXPECT_EQ(prepared.refusal ? std::optional<std::string>(std::string(*prepared.refusal)) : std::nullopt, c.refusal);
  BandBlock expected = block;
  if (c.mark) expected[kEditionMarkOffset] = *c.mark;
  EXPECT_EQ(prepared.request.block, expected);
  EXPECT_EQ(prepared.request.withEditionMark, c.mark.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareWriteTest,
    testing::Values(PrepareCase{"KbStampsT", kEditions[1].limits, 1, std::nullopt, std::uint8_t{'T'}},
                    PrepareCase{"KcStampsE", kEditions[2].limits, 2, std::nullopt, std::uint8_t{'E'}},
                    PrepareCase{"KaSendsNoMark", kEditions[0].limits, 0, std::nullopt, std::nullopt},
                    PrepareCase{"OtherIndexIsKa", kEditions[0].limits, 5, std::nullopt, std::nullopt},
                    PrepareCase{
                        "KbListEntryWithOwnLimits", {{{150, 160}, {410, 460}}}, 1, std::nullopt, std::uint8_t{'T'}},
                    PrepareCase{"RefusedReversedVhfStampsNothing",
                                {{{160, 150}, {410, 460}}},
                                1,
                                "VHF Band Lower Limit must less than Upper Limit",
                                std::nullopt},
                    PrepareCase{"RefusedUhfTooHigh",
                                {{{136, 174}, {400, 520}}},
                                2,
                                "UHF Band Upper Limit must less than 520MHz",
                                std::nullopt}),
    [](const testing::TestParamInfo<PrepareCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pemaro
