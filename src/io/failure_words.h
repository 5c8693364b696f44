// What a transfer job's failure means, in words a technician at a bench can act on. The window
// and the command line both say it from here, so one failure reads the same in both.
#pragma once

#include <QString>

#include "transfer_job.h"

namespace pemaro {

// Empty for a job that succeeded.
QString FailureWords(const JobResult& result);

}  // namespace pemaro
