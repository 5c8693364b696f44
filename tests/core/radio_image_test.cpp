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
void PrintTo(const Edition& edition, std::ostream* os) { *os << edition.name; }

namespace {

// Every byte distinct from its neighbours, so a byte written where it should not be shows.
RadioImage Patterned() {
  RadioImage image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The addresses at which two images differ.
std::vector<std::size_t> Changed(const RadioImage& before, const RadioImage& after) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) at.push_back(i);
  }
  return at;
}

std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> at;
  for (std::size_t i = from; i < to; ++i) at.push_back(i);
  return at;
}

class EditionStore : public testing::TestWithParam<Edition> {};

// The six limit bytes go to 0xF80..0xF85; the mark at 0xF86 and everything else stay.
TEST_P(EditionStore, WritesTheSixLimitBytesOnly) {
  const Edition& edition = GetParam();
  RadioImage image = Patterned();
  for (std::size_t i = 0; i < kLimitBytes; ++i)
    image[kBandBlockStart + i] = static_cast<std::uint8_t>(~edition.bytes[i]);
  const RadioImage before = image;
  StoreEdition(image, edition);
  EXPECT_EQ(Changed(before, image), Range(kBandBlockStart, kBandBlockStart + kLimitBytes));
  EXPECT_TRUE(std::equal(edition.bytes.begin(), edition.bytes.end(), image.begin() + kBandBlockStart));
  EXPECT_EQ(DecodeBands(image).limits, edition.limits);
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionStore, testing::ValuesIn(kEditions),
                         [](const testing::TestParamInfo<Edition>& row) { return std::string(row.param.name); });

TEST(RadioImage, StartupLimitsAreKaAndTouchNothingElse) {
  RadioImage image = Patterned();
  const RadioImage before = image;
  StoreStartupLimits(image);
  const std::array<std::uint8_t, kLimitBytes> ka{0x13, 0x17, 0x64, 0x40, 0x47, 0x00};
  EXPECT_TRUE(std::equal(ka.begin(), ka.end(), image.begin() + kBandBlockStart));
  for (std::size_t at : Changed(before, image)) {
    EXPECT_TRUE(at >= kBandBlockStart && at < kBandBlockStart + kLimitBytes) << "byte " << at << " changed";
  }
  EXPECT_EQ(image[kEditionMarkAddress], before[kEditionMarkAddress]);
}

TEST(RadioImage, BandBlockIsTheSixteenBytesAtF80) {
  RadioImage image = Patterned();
  const BandBlock block = BandBlockOf(image);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 0xF80));
  EXPECT_EQ(block[kEditionMarkOffset], image[0xF86]);

  BandBlock other{};
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(~block[i]);
  const RadioImage before = image;
  StoreBandBlock(image, other);
  EXPECT_EQ(Changed(before, image), Range(0xF80, 0xF90));
  EXPECT_EQ(BandBlockOf(image), other);
}

TEST(Editions, ListIndexRule) {
  struct Case {
    int index;
    std::string_view edition;
  };
  for (const Case& c : {Case{0, "KA"}, Case{1, "KB"}, Case{2, "KC"}, Case{3, "KA"}, Case{-1, "KA"}, Case{100, "KA"}}) {
    EXPECT_EQ(EditionAt(c.index).name, c.edition) << "index " << c.index;
  }
}

TEST(Editions, IndexOfTakesOnlyTheExactName) {
  struct Case {
    std::string_view name;
    std::optional<int> index;
  };
  const Case cases[] = {{"KA", 0},
                        {"KB", 1},
                        {"KC", 2},
                        {"kb", std::nullopt},
                        {"KD", std::nullopt},
                        {"", std::nullopt},
                        {"KB ", std::nullopt},
                        {"K", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(EditionIndexOf(c.name), c.index) << '"' << c.name << '"';
}

TEST(Editions, MarkIsStampedForKbAndKcOnly) {
  EXPECT_EQ(EditionMarkFor(1), std::optional<std::uint8_t>('T'));
  EXPECT_EQ(EditionMarkFor(2), std::optional<std::uint8_t>('E'));
  for (int index : {0, -1, 3}) EXPECT_EQ(EditionMarkFor(index), std::nullopt) << "index " << index;
}

}  // namespace
}  // namespace pemaro
