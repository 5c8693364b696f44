// What a transfer job's failure means, in words a technician at a bench can act on, made from the
// typed failure (what failed, in which exchange, in which of the job's transfers). The window and
// the command line take their words for a failure from here (the window shows an open failure's
// under its own message, "Please reselect COM port!"), so one failure reads the same in both.
#pragma once

#include <QString>

#include "band_codec.h"
#include "transfer_job.h"

namespace pemaro {

// What failed, alone: "no such device: /dev/ttyS1", "the radio did not answer the handshake ...".
QString failureCause(const JobResult& result);
// The same for one transfer's failure as it happens (before the retry question); empty for none.
QString failureCause(const TransferFailure& failure);

// Why limits are not written, with the limit in question: "the VHF lower limit, 120 MHz, is
// below 130 MHz".
QString limitCheckWords(LimitCheck check, const BandPair& limits);

// The whole account for the command line: the cause, in which transfer of the job, and what the
// radio holds now as far as anyone can know. Empty for a job that succeeded.
QString failureWords(const JobResult& result);

}  // namespace pemaro
