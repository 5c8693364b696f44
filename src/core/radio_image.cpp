#include "radio_image.h"

#include <algorithm>

#include "band_codec.h"

namespace pemaro {

// The table's bytes are what the radio stores; the encoder must agree with every one of them.
static_assert(
    [] {
      for (const EditionPreset& preset : kEditions) {
        if (encodeBands(preset.limits) != preset.bytes) return false;
        if (&presetOf(preset.edition) != &preset) return false;
      }
      return true;
    }(),
    "an edition's bytes differ from the packed form of its limits, or the table is out of order");

std::optional<Edition> exactEdition(const BandBlock& block) {
  for (const EditionPreset& preset : kEditions) {
    if (std::equal(preset.bytes.begin(), preset.bytes.end(), block.begin())) return preset.edition;
  }
  return std::nullopt;
}

std::optional<Edition> editionNamed(std::string_view name) {
  for (const EditionPreset& preset : kEditions) {
    if (preset.name == name) return preset.edition;
  }
  return std::nullopt;
}

BandBlock bandBlockOf(const RadioImage& image) {
  BandBlock block{};
  std::copy_n(image.begin() + kBandBlockStart, kBandBlockLength, block.begin());
  return block;
}

void storeBandBlock(RadioImage& image, const BandBlock& block) {
  std::copy(block.begin(), block.end(), image.begin() + kBandBlockStart);
}

void storeEdition(RadioImage& image, Edition edition) {
  const auto& bytes = presetOf(edition).bytes;
  std::copy(bytes.begin(), bytes.end(), image.begin() + kBandBlockStart);
}

void storeStartupLimits(RadioImage& image) { storeEdition(image, Edition::KA); }

}  // namespace pemaro
