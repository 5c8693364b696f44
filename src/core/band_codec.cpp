#include "band_codec.h"

namespace pemaro {

namespace {

int HighNibble(std::uint8_t b) { return b >> 4; }
int LowNibble(std::uint8_t b) { return b & 0x0F; }

}  // namespace

BandView DecodeBands(const BandBlock& block) {
  BandView view;
  for (std::size_t band = 0; band < view.limits.size(); ++band) {
    const std::uint8_t b0 = block[3 * band], b1 = block[3 * band + 1], b2 = block[3 * band + 2];
    view.limits[band].low = 100 * HighNibble(b0) + 10 * LowNibble(b0) + HighNibble(b2);
    view.limits[band].high = 100 * HighNibble(b1) + 10 * LowNibble(b1) + LowNibble(b2);
  }
  view.edition = MatchEdition(view.limits);
  return view;
}

BandView DecodeBands(const RadioImage& image) { return DecodeBands(BandBlockOf(image)); }

int MatchEdition(const BandPair& limits) {
  for (std::size_t i = 1; i < kEditions.size(); ++i) {
    if (kEditions[i].limits == limits) return static_cast<int>(i);
  }
  return 0;
}

std::optional<std::string_view> CheckBandLimits(const BandPair& limits) {
  const BandLimits vhf = limits[0], uhf = limits[1];
  if (vhf.low >= vhf.high) return "VHF Band Lower Limit must less than Upper Limit";
  if (uhf.low >= uhf.high) return "UHF Band Lower Limit must less than Upper Limit";
  if (vhf.low < 130) return "VHF Band Lower Limit must not less than 130MHz";
  if (vhf.high >= 300) return "VHF Band Upper Limit must less than 300MHz";
  if (uhf.low < 200) return "UHF Band Lower Limit must not less than 200MHz";
  if (uhf.high >= 520) return "UHF Band Upper Limit must less than 520MHz";
  return std::nullopt;
}

std::optional<std::uint8_t> EditionMarkFor(int listIndex) { return EditionAt(listIndex).mark; }

}  // namespace pemaro
