// The image's band block, the edition table and the edition lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "band_codec.h"
#include "radio_image.h"

namespace pemaro {

// A failing row names its edition, not its bytes (found by argument lookup in pemaro).
void PrintTo(const EditionPreset& preset, std::ostream* os) { *os << preset.name; }
void PrintTo(Edition edition, std::ostream* os) { *os << presetOf(edition).name; }

namespace {

// Every byte distinct from its neighbours, so a byte written where it should not be shows.
RadioImage Patterned() {
  // Neighbours differ by 7, and the values wrap at 256: address 0 holds 3, address 1 holds 10, and
  // 0xF80 holds 0x83.
  RadioImage image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The addresses at which two images differ.
std::vector<std::size_t> Changed(const RadioImage& before, const RadioImage& after) {
  // Lists addresses in ascending order, as Range does, so the two can be compared directly. A byte
  // overwritten with its old value does not appear.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) at.push_back(i);
  }
  return at;
}

// The end is not included: 0xF80 to 0xF90 gives sixteen addresses.
std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> at;
  for (std::size_t i = from; i < to; ++i) at.push_back(i);
  return at;
}

class EditionStore : public testing::TestWithParam<EditionPreset> {};

// The six limit bytes go to 0xF80..0xF85; the mark at 0xF86 and everything else stay.
TEST_P(EditionStore, WritesTheSixLimitBytesOnly) {
  const EditionPreset& edition = GetParam();
  RadioImage image = Patterned();
  for (std::size_t i = 0; i < kLimitBytes; ++i)
    image[kBandBlockStart + i] = static_cast<std::uint8_t>(~edition.bytes[i]);
  const RadioImage before = image;
  storeEdition(image, edition.edition);
  EXPECT_EQ(Changed(before, image), Range(kBandBlockStart, kBandBlockStart + kLimitBytes));
  EXPECT_TRUE(std::equal(edition.bytes.begin(), edition.bytes.end(), image.begin() + kBandBlockStart));
  EXPECT_EQ(decodeBands(image).limits, edition.limits);
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionStore, testing::ValuesIn(kEditions),
                         [](const testing::TestParamInfo<EditionPreset>& row) { return std::string(row.param.name); });

TEST(RadioImage, StartupLimitsAreKaAndTouchNothingElse) {
  RadioImage image = Patterned();
  const RadioImage before = image;
  storeStartupLimits(image);
  const std::array<std::uint8_t, kLimitBytes> ka{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};
  EXPECT_TRUE(std::equal(ka.begin(), ka.end(), image.begin() + kBandBlockStart));
  for (std::size_t at : Changed(before, image)) {
    EXPECT_TRUE(at >= kBandBlockStart && at < kBandBlockStart + kLimitBytes) << "byte " << at << " changed";
  }
  EXPECT_EQ(image[kEditionMarkAddress], before[kEditionMarkAddress]);
}

TEST(RadioImage, BandBlockIsTheSixteenBytesAtF80) {
  RadioImage image = Patterned();
  const BandBlock block = bandBlockOf(image);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0xF80));
  EXPECT_EQ(block[kEditionMarkOffset], image[0xF86]);

  BandBlock other{};
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(~block[i]);
  const RadioImage before = image;
  storeBandBlock(image, other);
  EXPECT_EQ(Changed(before, image), Range(0xF80, 0xF90));
  EXPECT_EQ(bandBlockOf(image), other);
}

TEST(Editions, NamedTakesOnlyTheExactName) {
  struct Case {
    std::string_view name;
    std::optional<Edition> edition;
  };
  const Case cases[] = {{"KA", Edition::KA},  {"KB", Edition::KB}, {"KC", Edition::KC},   {"kb", std::nullopt},
                        {"KD", std::nullopt}, {"", std::nullopt},  {"KB ", std::nullopt}, {"K", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(editionNamed(c.name), c.edition) << '"' << c.name << '"';
}

TEST(Editions, MarkIsStampedForKbAndKcOnly) {
  EXPECT_EQ(editionMarkFor(Edition::KB), std::optional<std::uint8_t>('T'));
  EXPECT_EQ(editionMarkFor(Edition::KC), std::optional<std::uint8_t>('E'));
  EXPECT_EQ(editionMarkFor(Edition::KA), std::nullopt);
}

}  // namespace
}  // namespace pemaro
