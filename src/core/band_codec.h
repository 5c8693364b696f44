// The band block's packed decimal limits, both ways, and the checks made before a write.
//
// Per band three bytes: (hundreds, tens) of the lower limit, (hundreds, tens) of the upper
// limit, then (units of lower, units of upper), one decimal digit per nibble.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "radio_image.h"

namespace pemaro {

struct BandView {
  BandPair limits{};             // as decoded; 0 to 1665 each
  Edition edition{Edition::KA};  // the edition whose limits match exactly; KA for anything else
};

// Reads the six limit bytes only. A nibble above 9 is weighted by its place like any digit, so
// every byte value decodes (0xFF 0xFF 0xFF gives 1665 to 1665).
BandView decodeBands(const BandBlock& block);
BandView decodeBands(const RadioImage& image);

// The packed form of limits with three decimal digits each (0 to 999).
constexpr std::array<std::uint8_t, 3> encodeBand(BandLimits limits) {
  const auto digit = [](int value, int place) { return (value / place) % 10; };
  return {static_cast<std::uint8_t>(digit(limits.low, 100) * 16 + digit(limits.low, 10)),
          static_cast<std::uint8_t>(digit(limits.high, 100) * 16 + digit(limits.high, 10)),
          static_cast<std::uint8_t>(digit(limits.low, 1) * 16 + digit(limits.high, 1))};
}

constexpr std::array<std::uint8_t, kLimitBytes> encodeBands(const BandPair& limits) {
  std::array<std::uint8_t, kLimitBytes> bytes{};
  for (std::size_t band = 0; band < limits.size(); ++band) {
    const auto packed = encodeBand(limits[band]);
    for (std::size_t i = 0; i < packed.size(); ++i) bytes[3 * band + i] = packed[i];
  }
  return bytes;
}

// The edition whose limits equal these: KB, then KC; KA for anything else.
Edition matchEdition(const BandPair& limits);

// The band limits a write may set, in whole MHz: a lower limit from the lowest, itself allowed,
// and an upper limit below the ceiling, which is not.
inline constexpr int kVhfLowestLower = 130;
inline constexpr int kVhfUpperCeiling = 300;
inline constexpr int kUhfLowestLower = 200;
inline constexpr int kUhfUpperCeiling = 520;

// The checks limits must pass before a write, in the order they are made.
enum class LimitCheck {
  VhfLowerBelowUpper,
  UhfLowerBelowUpper,
  VhfLowerFromLowest,  // kVhfLowestLower itself passes
  VhfUpperBelowCeiling,
  UhfLowerFromLowest,  // kUhfLowestLower itself passes
  UhfUpperBelowCeiling,
};

// The first check the limits fail, or nothing when all pass.
std::optional<LimitCheck> checkBandLimits(const BandPair& limits);

// The edition letter a write stamps: 'T' for KB, 'E' for KC, none for KA.
std::optional<std::uint8_t> editionMarkFor(Edition edition);

}  // namespace pemaro
