#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "band_codec.h"
#include "radio_image.h"

namespace pemaro {
namespace {

TEST(RadioImage, InitTuneDataStoresKaLimitsAndNothingElse) {
  TuneImage image{};
  InitTuneData(image);
  const std::array<std::uint8_t, 6> expected{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + kBandBlockStart));
  const auto nonZero = std::count_if(image.begin(), image.end(), [](std::uint8_t b) { return b != 0; });
  EXPECT_EQ(nonZero, 5);  // the sixth byte of KA is itself zero
  EXPECT_EQ(image[kModelMarkOffset], 0);
}

TEST(RadioImage, EditionTableBytesAreThePackedLimits) {
  // The table's bytes are constants; check them against the packing rule once, here.
  for (const Edition& e : kEditions) {
    for (int band = 0; band < kBandCount; ++band) {
      const BandLimits l = e.limits[static_cast<std::size_t>(band)];
      const auto* b = &e.bytes[static_cast<std::size_t>(3 * band)];
      SCOPED_TRACE(std::string(e.name) + " band " + std::to_string(band));
      EXPECT_EQ(b[0], (l.low / 100) * 16 + (l.low / 10) % 10);
      EXPECT_EQ(b[1], (l.high / 100) * 16 + (l.high / 10) % 10);
      EXPECT_EQ(b[2], (l.low % 10) * 16 + l.high % 10);
    }
  }
}

TEST(RadioImage, StoreEditionWritesSixBytesOnly) {
  TuneImage image{};
  image.fill(0xAA);
  StoreEdition(image, EditionForIndex(2));
  EXPECT_EQ(image[kBandBlockStart - 1], 0xAA);
  EXPECT_EQ(image[kBandBlockStart + 6], 0xAA);
  EXPECT_EQ(image[kBandBlockStart + 3], 0x43);
  EXPECT_EQ(EditionForIndex(-1).name, "KA");
  EXPECT_EQ(EditionForIndex(3).name, "KA");
}

struct DecodeCase {
  const char* name;
  std::array<std::uint8_t, 6> bytes;
  std::array<int, 4> limits;  // VHF low, VHF high, UHF low, UHF high
  int modelIndex;
};

// Test names in listings and failures show the row's name, not its bytes.
void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }

class DecodeBandViewTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBandViewTest, DecodesLimitsAndPicksEdition) {
  const DecodeCase& c = GetParam();
  TuneImage image{};
  std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + kBandBlockStart);
  image[kModelMarkOffset] = 0x54;  // bytes past the limits never change the decoding
  const BandView view = DecodeBandView(image);
  EXPECT_EQ(view.LowMHz[0], c.limits[0]);
  EXPECT_EQ(view.HighMHz[0], c.limits[1]);
  EXPECT_EQ(view.LowMHz[1], c.limits[2]);
  EXPECT_EQ(view.HighMHz[1], c.limits[3]);
  EXPECT_EQ(view.ModelIndex, c.modelIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBandViewTest,
    testing::Values(
        DecodeCase{"StartUpKa", {0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, {136, 174, 400, 470}, 0},
        DecodeCase{"Kb", {0x14, 0x14, 0x48, 0x42, 0x45, 0x00}, {144, 148, 420, 450}, 1},
        DecodeCase{"Kc", {0x14, 0x14, 0x46, 0x43, 0x44, 0x00}, {144, 146, 430, 440}, 2},
        DecodeCase{"KbVhfWithKcUhfIsKa", {0x14, 0x14, 0x48, 0x43, 0x44, 0x00}, {144, 148, 430, 440}, 0},
        DecodeCase{"AllNibblesF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1665, 1665, 1665, 1665}, 0},
        DecodeCase{"AllZero", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        DecodeCase{"NibbleAboveNineKeepsItsPlace", {0x1A, 0x00, 0x00, 0x00, 0x00, 0x00}, {200, 0, 0, 0}, 0}),
    [](const testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

struct CheckCase {
  const char* name;
  std::array<int, 4> limits;
  std::optional<std::string> message;
};

// Test names in listings and failures show the row's name, not its bytes.
void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class CheckBandLimitsTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckBandLimitsTest, ReportsFirstFailingCheck) {
  const CheckCase& c = GetParam();
  const auto result = CheckBandLimits(c.limits[0], c.limits[1], c.limits[2], c.limits[3]);
  EXPECT_EQ(result ? std::optional<std::string>(std::string(*result)) : std::nullopt, c.message);
}

const std::string kVhfOrder = "VHF Band Lower Limit must less than Upper Limit";
const std::string kUhfOrder = "UHF Band Lower Limit must less than Upper Limit";
const std::string kVhfLow = "VHF Band Lower Limit must not less than 130MHz";
const std::string kVhfHigh = "VHF Band Upper Limit must less than 300MHz";
const std::string kUhfLow = "UHF Band Lower Limit must not less than 200MHz";
const std::string kUhfHigh = "UHF Band Upper Limit must less than 520MHz";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBandLimitsTest,
    testing::Values(CheckCase{"Ka", {136, 174, 400, 470}, std::nullopt},
                    CheckCase{"Kb", {144, 148, 420, 450}, std::nullopt},
                    CheckCase{"Kc", {144, 146, 430, 440}, std::nullopt},
                    CheckCase{"VhfEqual", {174, 174, 400, 470}, kVhfOrder},
                    CheckCase{"VhfReversedBeatsRange", {120, 110, 400, 470}, kVhfOrder},
                    CheckCase{"UhfEqual", {136, 174, 450, 450}, kUhfOrder},
                    CheckCase{"BothReversedVhfFirst", {200, 100, 500, 400}, kVhfOrder},
                    CheckCase{"VhfLow129", {129, 174, 400, 470}, kVhfLow},
                    CheckCase{"VhfBounds130To299Pass", {130, 299, 400, 470}, std::nullopt},
                    CheckCase{"VhfHigh300", {136, 300, 400, 470}, kVhfHigh},
                    CheckCase{"UhfLow199", {136, 174, 199, 470}, kUhfLow},
                    CheckCase{"UhfBounds200To519Pass", {136, 174, 200, 519}, std::nullopt},
                    CheckCase{"UhfHigh520", {136, 174, 400, 520}, kUhfHigh},
                    CheckCase{"RangeChecksInOrder", {100, 400, 100, 600}, kVhfLow},
                    CheckCase{"AllFfFailsOrderFirst", {1665, 1665, 1665, 1665}, kVhfOrder}),
    [](const testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

TEST(ModelMark, StampsLetterForKbAndKcOnly) {
  EXPECT_EQ(ModelMarkFor(1), std::optional<std::uint8_t>(0x54));
  EXPECT_EQ(ModelMarkFor(2), std::optional<std::uint8_t>(0x45));
  for (int index : {0, -1, 3}) EXPECT_EQ(ModelMarkFor(index), std::nullopt) << index;
}

}  // namespace
}  // namespace pemaro
