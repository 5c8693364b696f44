// Decoding of the band block into whole-MHz limits, and the checks made before a write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "radio_image.h"

namespace pemaro {

struct BandView {
  std::array<std::int16_t, kBandCount> LowMHz{};
  std::array<std::int16_t, kBandCount> HighMHz{};
  std::int16_t ModelIndex = 0;  // model list entry whose limits match exactly; KA for anything else
};

// Reads bytes 0xF80..0xF85 only. Nibbles above 9 are weighted by their place like any digit,
// so every byte value decodes (0xFF 0xFF 0xFF gives 1665 to 1665).
BandView DecodeBandView(const TuneImage& image);

// The model list index whose limits equal these; KA's own limits are not tested, KA is the fallback.
std::int16_t MatchEdition(const std::array<BandLimits, kBandCount>& limits);

// The message of the first failing band-limit check, or nothing when all pass.
std::optional<std::string_view> CheckBandLimits(int vhfLow, int vhfHigh, int uhfLow, int uhfHigh);

// The edition letter the Write button stamps for a model list index: 'T' for 1, 'E' for 2, none otherwise.
std::optional<std::uint8_t> ModelMarkFor(int listIndex);

}  // namespace pemaro
