#include "radio_image.h"

#include <algorithm>

#include "band_codec.h"

namespace pemaro {

// The table's bytes are what the radio stores; the encoder must agree with every one of them.
static_assert(
    [] {
      for (const Edition& edition : kEditions) {
        if (EncodeBands(edition.limits) != edition.bytes) return false;
      }
      return true;
    }(),
    "an edition's bytes differ from the packed form of its limits");

const Edition& EditionAt(int listIndex) {
  if (listIndex == 1 || listIndex == 2) return kEditions[static_cast<std::size_t>(listIndex)];
  return kEditions[0];
}

const Edition* ExactEdition(const BandBlock& block) {
  for (const Edition& edition : kEditions) {
    if (std::equal(edition.bytes.begin(), edition.bytes.end(), block.begin())) return &edition;
  }
  return nullptr;
}

std::optional<int> EditionIndexOf(std::string_view name) {
  for (std::size_t i = 0; i < kEditions.size(); ++i) {
    if (kEditions[i].name == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

BandBlock BandBlockOf(const RadioImage& image) {
  BandBlock block{};
  std::copy_n(image.begin() + kBandBlockStart, kBandBlockLength, block.begin());
  return block;
}

void StoreBandBlock(RadioImage& image, const BandBlock& block) {
  std::copy(block.begin(), block.end(), image.begin() + kBandBlockStart);
}

void StoreEdition(RadioImage& image, const Edition& edition) {
  std::copy(edition.bytes.begin(), edition.bytes.end(), image.begin() + kBandBlockStart);
}

void StoreStartupLimits(RadioImage& image) { StoreEdition(image, kEditions[0]); }

}  // namespace pemaro
