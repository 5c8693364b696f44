/*
 * Puts an edition's six limit bytes into the image, KA's at start-up.
 */
#include "radio_image.h"

#include <algorithm>

namespace pemaro {

const Edition& EditionForIndex(int listIndex) {
  // Tested before the cast, so -1 never becomes a huge index.
  if (listIndex == 1 || listIndex == 2) return kEditions[static_cast<std::size_t>(listIndex)];
  return kEditions[0];
}

void StoreEdition(TuneImage& image, const Edition& edition) {
  std::copy(edition.bytes.begin(), edition.bytes.end(), image.begin() + kBandBlockStart);
}

void InitTuneData(TuneImage& image) { StoreEdition(image, kEditions[0]); }

}  // namespace pemaro
