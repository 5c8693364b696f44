/*
 * Decodes each band's limits from the tune image into whole MHz, then looks the full set up among
 * the editions for the model index. The limit check and mark lookup work on plain numbers, without
 * the image.
 */
#include "band_codec.h"

namespace pemaro {

namespace {

int HighNibble(std::uint8_t b) { return b >> 4; }
int LowNibble(std::uint8_t b) { return b & 0x0F; }

}  // namespace

BandView DecodeBandView(const TuneImage& image) {
  BandView view;
  std::array<BandLimits, kBandCount> limits;
  for (int band = 0; band < kBandCount; ++band) {
    const std::uint16_t base = BandGroupBase(band);
    const std::uint8_t b0 = image[base], b1 = image[base + 1], b2 = image[base + 2];
    // The third byte holds both units digits, the lower limit's in its high nibble: 0x13, 0x17,
    // 0x64 give 136 and 174.
    const int low = 100 * HighNibble(b0) + 10 * LowNibble(b0) + HighNibble(b2);
    const int high = 100 * HighNibble(b1) + 10 * LowNibble(b1) + LowNibble(b2);
    view.LowMHz[static_cast<std::size_t>(band)] = static_cast<std::int16_t>(low);
    view.HighMHz[static_cast<std::size_t>(band)] = static_cast<std::int16_t>(high);
    limits[static_cast<std::size_t>(band)] = {low, high};
  }
  view.ModelIndex = MatchEdition(limits);
  return view;
}

std::int16_t MatchEdition(const std::array<BandLimits, kBandCount>& limits) {
  // Entry 0 is skipped, since 0 is the answer for no match.
  for (std::size_t i = 1; i < kEditions.size(); ++i) {
    if (kEditions[i].limits == limits) return static_cast<std::int16_t>(i);
  }
  return 0;
}

std::optional<std::string_view> CheckBandLimits(int vhfLow, int vhfHigh, int uhfLow, int uhfHigh) {
  // With low below high settled first, one outer bound per limit confines both; 130 passes, 300
  // does not.
  if (vhfLow >= vhfHigh) return "VHF Band Lower Limit must less than Upper Limit";
  if (uhfLow >= uhfHigh) return "UHF Band Lower Limit must less than Upper Limit";
  if (vhfLow < 130) return "VHF Band Lower Limit must not less than 130MHz";
  if (vhfHigh >= 300) return "VHF Band Upper Limit must less than 300MHz";
  if (uhfLow < 200) return "UHF Band Lower Limit must not less than 200MHz";
  if (uhfHigh >= 520) return "UHF Band Upper Limit must less than 520MHz";
  return std::nullopt;
}

std::optional<std::uint8_t> ModelMarkFor(int listIndex) {
  // Other indexes, negative ones included, return before the lookup.
  if (listIndex != 1 && listIndex != 2) return std::nullopt;
  return EditionForIndex(listIndex).mark;
}

}  // namespace pemaro
