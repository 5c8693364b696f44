// What a write sends for a band block, as the Write button and a restore do: the six limit checks
// first, then the request the protocol machine carries out.
#pragma once

#include <optional>

#include "band_codec.h"
#include "radio_image.h"
#include "transfer_machine.h"

namespace pemaro {

// What a write sends for a band block shown under `edition`, as the Write button does: the six
// limit checks first (the refusal is the check that failed), then KB and KC stamp their mark into
// the block and send it along.
struct WritePreparation {
  TransferRequest request;
  std::optional<LimitCheck> refusal;
};
WritePreparation prepareWrite(const BandBlock& block, Edition edition);

// What a restore sends: the stored block exactly as it was, mark byte included, as many bytes as
// the radio takes (7, or 3), after the same six limit checks.
WritePreparation prepareRestore(const BandBlock& block);

}  // namespace pemaro
