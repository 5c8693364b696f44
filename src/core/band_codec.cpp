#include "band_codec.h"

namespace pemaro {

namespace {

int highNibble(std::uint8_t b) { return b >> 4; }
int lowNibble(std::uint8_t b) { return b & 0x0F; }

}  // namespace

BandView decodeBands(const BandBlock& block) {
  BandView view;
  for (std::size_t band = 0; band < view.limits.size(); ++band) {
    const std::uint8_t b0 = block[3 * band], b1 = block[3 * band + 1], b2 = block[3 * band + 2];
    view.limits[band].low = 100 * highNibble(b0) + 10 * lowNibble(b0) + highNibble(b2);
    view.limits[band].high = 100 * highNibble(b1) + 10 * lowNibble(b1) + lowNibble(b2);
  }
  view.edition = matchEdition(view.limits);
  return view;
}

BandView decodeBands(const RadioImage& image) { return decodeBands(bandBlockOf(image)); }

Edition matchEdition(const BandPair& limits) {
  // KA's own limits are not looked for: KA is also what every other combination shows.
  for (const Edition edition : {Edition::KB, Edition::KC}) {
    if (presetOf(edition).limits == limits) return edition;
  }
  return Edition::KA;
}

std::optional<LimitCheck> checkBandLimits(const BandPair& limits) {
  const BandLimits vhf = limits[0], uhf = limits[1];
  if (vhf.low >= vhf.high) return LimitCheck::VhfLowerBelowUpper;
  if (uhf.low >= uhf.high) return LimitCheck::UhfLowerBelowUpper;
  if (vhf.low < kVhfLowestLower) return LimitCheck::VhfLowerFromLowest;
  if (vhf.high >= kVhfUpperCeiling) return LimitCheck::VhfUpperBelowCeiling;
  if (uhf.low < kUhfLowestLower) return LimitCheck::UhfLowerFromLowest;
  if (uhf.high >= kUhfUpperCeiling) return LimitCheck::UhfUpperBelowCeiling;
  return std::nullopt;
}

std::optional<std::uint8_t> editionMarkFor(Edition edition) { return presetOf(edition).mark; }

}  // namespace pemaro
