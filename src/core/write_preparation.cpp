/*
 * Pairs the request that sends a band block to the radio with the verdict of the limit checks. The
 * request is filled in even when the checks fail, so look at the refusal before using it.
 */
#include "write_preparation.h"

namespace pemaro {

WritePreparation prepareWrite(const BandBlock& block, Edition edition) {
  WritePreparation preparation;
  preparation.request.direction = Direction::Write;
  preparation.request.block = block;
  preparation.refusal = checkBandLimits(decodeBands(block).limits);
  // Returning before the stamp leaves a refused block's mark byte as given.
  if (preparation.refusal) return preparation;
  if (const auto mark = editionMarkFor(edition)) {
    preparation.request.block[kEditionMarkOffset] = *mark;
    preparation.request.withEditionMark = true;
  }  // KA: the block's mark byte stays as it is and is not sent
  return preparation;
}

WritePreparation prepareRestore(const BandBlock& block) {
  WritePreparation preparation;
  preparation.request = {Direction::Write, block, true};
  preparation.refusal = checkBandLimits(decodeBands(block).limits);
  return preparation;
}

}  // namespace pemaro
