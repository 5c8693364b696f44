// The packed decimal limits both ways, and the checks made before a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "band_codec.h"
#include "radio_image.h"

namespace pemaro {
namespace {

using LimitBytes = std::array<std::uint8_t, kLimitBytes>;

// Bytes after the limits are zero, so a test that needs other values there sets them itself.
BandBlock BlockWith(const LimitBytes& bytes) {
  BandBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// The encoder is constexpr: the packing of one known pair holds at compile time.
static_assert(encodeBand({136, 174}) == std::array<std::uint8_t, 3>{0x13, 0x17, 0x64});

TEST(EncodeBands, GivesEveryEditionsTableBytes) {
  for (const EditionPreset& edition : kEditions) EXPECT_EQ(encodeBands(edition.limits), edition.bytes) << edition.name;
}

TEST(EncodeBands, PacksDigitsPerNibble) {
  // Hundreds and tens of each limit, then the two units together.
  EXPECT_EQ(encodeBands({{{123, 456}, {789, 901}}}), (LimitBytes{0x12, 0x45, 0x36, 0x78, 0x90, 0x91}));
  EXPECT_EQ(encodeBands({{{7, 80}, {0, 999}}}), (LimitBytes{0x00, 0x08, 0x70, 0x00, 0x99, 0x09}));
}

struct RoundTripCase {
  const char* name;
  BandPair limits;
};

// GoogleTest finds this overload through the row's namespace and prints the name when a case
// fails, instead of the bytes of the struct.
void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.name; }

class EncodeDecodeRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(EncodeDecodeRoundTrip, DecodeGivesBackTheLimits) {
  const BandPair& limits = GetParam().limits;
  EXPECT_EQ(decodeBands(BlockWith(encodeBands(limits))).limits, limits);
}

// The rows stay within 0 to 999, the numbers three decimal digits can hold. In
// "EveryDigitDifferent" the six digits of each band differ from one another, so two swapped
// nibbles within a band would change a limit. The last argument turns the row name into the test
// name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Limits, EncodeDecodeRoundTrip,
                         testing::Values(RoundTripCase{"Ka", kEditions[0].limits},
                                         RoundTripCase{"Kb", kEditions[1].limits},
                                         RoundTripCase{"Kc", kEditions[2].limits},
                                         RoundTripCase{"Zero", {{{0, 0}, {0, 0}}}},
                                         RoundTripCase{"AllNines", {{{999, 999}, {999, 999}}}},
                                         RoundTripCase{"CheckBounds", {{{130, 299}, {200, 519}}}},
                                         RoundTripCase{"ZerosInsideNumbers", {{{101, 909}, {400, 505}}}},
                                         RoundTripCase{"OneAndTwoDigits", {{{7, 80}, {9, 10}}}},
                                         RoundTripCase{"EveryDigitDifferent", {{{123, 456}, {789, 210}}}}),
                         [](const testing::TestParamInfo<RoundTripCase>& row) { return std::string(row.param.name); });

// Bytes are given directly, not through the encoder, so rows can hold nibbles above nine, which no
// decimal digit produces.
struct DecodeCase {
  const char* name;
  LimitBytes bytes;
  BandPair limits;
  Edition edition;
};

void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

class DecodeBandsTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBandsTest, DecodesLimitsAndMatchesTheEdition) {
  const DecodeCase& c = GetParam();
  BandBlock block = BlockWith(c.bytes);
  block[kEditionMarkOffset] = 'T';  // bytes past the limits never change the decoding
  std::fill(block.begin() + kEditionMarkOffset + 1, block.end(), 0x99);
  const BandView view = decodeBands(block);
  EXPECT_EQ(view.limits, c.limits);
  EXPECT_EQ(view.edition, c.edition);

  // The image overload reads the same block at 0xF80.
  RadioImage image{};
  image.fill(0x11);
  storeBandBlock(image, block);
  const BandView fromImage = decodeBands(image);
  EXPECT_EQ(fromImage.limits, c.limits);
  EXPECT_EQ(fromImage.edition, c.edition);
}

// A nibble counts by its place even above nine: 0x1A is 1 * 100 + 10 * 10 = 200, and four bands of
// 0xFF bytes give 15 * 100 + 15 * 10 + 15 = 1665 for each limit. The edition matches only when
// both bands do, so Kb's VHF with Kc's UHF is reported as KA, as are the other bytes that fit no
// preset.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBandsTest,
    testing::Values(
        DecodeCase{"StartUpKa", {0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, {{{136, 174}, {400, 470}}}, Edition::KA},
        DecodeCase{"Kb", {0x14, 0x14, 0x48, 0x42, 0x45, 0x00}, {{{144, 148}, {420, 450}}}, Edition::KB},
        DecodeCase{"Kc", {0x14, 0x14, 0x46, 0x43, 0x44, 0x00}, {{{144, 146}, {430, 440}}}, Edition::KC},
        DecodeCase{"KbVhfWithKcUhfIsKa", {0x14, 0x14, 0x48, 0x43, 0x44, 0x00}, {{{144, 148}, {430, 440}}}, Edition::KA},
        DecodeCase{"AllFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {{{1665, 1665}, {1665, 1665}}}, Edition::KA},
        DecodeCase{"AllZero", {0, 0, 0, 0, 0, 0}, {{{0, 0}, {0, 0}}}, Edition::KA},
        DecodeCase{
            "NibbleAboveNineKeepsItsPlace", {0x1A, 0x00, 0x00, 0x00, 0x00, 0x00}, {{{200, 0}, {0, 0}}}, Edition::KA},
        DecodeCase{"UnitsNibblesAboveNine", {0x00, 0x00, 0xAB, 0x00, 0x00, 0xCD}, {{{10, 11}, {12, 13}}}, Edition::KA}),
    [](const testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

// An empty "failed" means the limits pass all the checks.
struct CheckCase {
  const char* name;
  BandPair limits;
  std::optional<LimitCheck> failed;
};

void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class CheckBandLimitsTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckBandLimitsTest, ReportsTheFirstFailingCheck) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(checkBandLimits(c.limits), c.failed);
}

constexpr LimitCheck kVhfOrder = LimitCheck::VhfLowerBelowUpper;
constexpr LimitCheck kUhfOrder = LimitCheck::UhfLowerBelowUpper;
constexpr LimitCheck kVhfLow = LimitCheck::VhfLowerFromLowest;
constexpr LimitCheck kVhfHigh = LimitCheck::VhfUpperBelowCeiling;
constexpr LimitCheck kUhfLow = LimitCheck::UhfLowerFromLowest;
constexpr LimitCheck kUhfHigh = LimitCheck::UhfUpperBelowCeiling;

// Each bound is tried on both sides: 129 fails and 130 passes, 299 passes and 300 fails, and
// likewise 199 and 200, 519 and 520. Equal limits fail the order check, which is why 1665 and 1665
// is reported as an order failure and not as out of range. From "RangeChecksInOrder" on, three
// rows mend one more range each, so the next failing check comes to the front.
INSTANTIATE_TEST_SUITE_P(Cases, CheckBandLimitsTest,
                         testing::Values(CheckCase{"Ka", {{{136, 174}, {400, 470}}}, std::nullopt},
                                         CheckCase{"Kb", {{{144, 148}, {420, 450}}}, std::nullopt},
                                         CheckCase{"Kc", {{{144, 146}, {430, 440}}}, std::nullopt},
                                         CheckCase{"VhfEqual", {{{174, 174}, {400, 470}}}, kVhfOrder},
                                         CheckCase{"VhfReversedBeatsItsRange", {{{120, 110}, {400, 470}}}, kVhfOrder},
                                         CheckCase{"UhfEqual", {{{136, 174}, {450, 450}}}, kUhfOrder},
                                         CheckCase{"UhfReversedBeatsVhfRange", {{{100, 174}, {470, 400}}}, kUhfOrder},
                                         CheckCase{"BothReversedVhfFirst", {{{200, 100}, {500, 400}}}, kVhfOrder},
                                         CheckCase{"VhfLow129", {{{129, 174}, {400, 470}}}, kVhfLow},
                                         CheckCase{"VhfBounds130To299Pass", {{{130, 299}, {400, 470}}}, std::nullopt},
                                         CheckCase{"VhfHigh300", {{{136, 300}, {400, 470}}}, kVhfHigh},
                                         CheckCase{"UhfLow199", {{{136, 174}, {199, 470}}}, kUhfLow},
                                         CheckCase{"UhfBounds200To519Pass", {{{136, 174}, {200, 519}}}, std::nullopt},
                                         CheckCase{"UhfHigh520", {{{136, 174}, {400, 520}}}, kUhfHigh},
                                         CheckCase{"RangeChecksInOrder", {{{100, 400}, {100, 600}}}, kVhfLow},
                                         CheckCase{"VhfHighBeforeUhf", {{{130, 300}, {100, 600}}}, kVhfHigh},
                                         CheckCase{"UhfLowBeforeUhfHigh", {{{130, 299}, {100, 600}}}, kUhfLow},
                                         CheckCase{"AllFFFailsOrderFirst", {{{1665, 1665}, {1665, 1665}}}, kVhfOrder}),
                         [](const testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pemaro
