/*
 * Unpacks the band block's decimal digits into whole-MHz limits, matches them to an edition, and
 * checks limits before a write. Both decoders end in MatchEdition, so the edition shown follows
 * from the limits alone, not from the mark byte.
 */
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
    // Bytes 0x14 0x14 0x48 give low 100 + 40 + 4 = 144 and high 100 + 40 + 8 = 148: the third byte
    // holds the units of both limits.
    view.limits[band].low = 100 * HighNibble(b0) + 10 * LowNibble(b0) + HighNibble(b2);
    view.limits[band].high = 100 * HighNibble(b1) + 10 * LowNibble(b1) + LowNibble(b2);
  }
  view.edition = MatchEdition(view.limits);
  return view;
}

BandView DecodeBands(const RadioImage& image) { return DecodeBands(BandBlockOf(image)); }

Edition MatchEdition(const BandPair& limits) {
  // KA's own limits are not looked for: KA is also what every other combination shows.
  for (const Edition edition : {Edition::KB, Edition::KC}) {
    if (PresetOf(edition).limits == limits) return edition;
  }
  return Edition::KA;
}

std::optional<LimitCheck> CheckBandLimits(const BandPair& limits) {
  const BandLimits vhf = limits[0], uhf = limits[1];
  // Equal limits fail as well. Both order checks come before the ranges, so VHF 100 to 90 reports
  // VhfLowerBelowUpper, not VhfLowerFrom130.
  if (vhf.low >= vhf.high) return LimitCheck::VhfLowerBelowUpper;
  if (uhf.low >= uhf.high) return LimitCheck::UhfLowerBelowUpper;
  if (vhf.low < 130) return LimitCheck::VhfLowerFrom130;
  if (vhf.high >= 300) return LimitCheck::VhfUpperBelow300;
  if (uhf.low < 200) return LimitCheck::UhfLowerFrom200;
  if (uhf.high >= 520) return LimitCheck::UhfUpperBelow520;
  return std::nullopt;
}

std::optional<std::uint8_t> EditionMarkFor(Edition edition) { return PresetOf(edition).mark; }

}  // namespace pemaro
