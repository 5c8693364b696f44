// The bench loop (write --each, restore --each): on every port at once, radio after radio until
// interrupted. Each port waits for a radio to answer, runs the command's job on it (with every
// safety of the plain command), prints one numbered line for it, then waits until that radio
// stops answering before it waits for the next, so that a radio left on the cable is written
// once. Every entry of a unit carries its number and the run's.
#pragma once

#include <vector>

#include "options.h"
#include "transfer_job.h"
#include "transfer_session.h"

namespace pemaro::cli {

// Runs the loop on `targets` until interrupted, then prints the summary; returns the exit status
// of the worst unit (with `notStarted`, the status of the ports that did not start), kNoRadio
// when there was none.
int runEachLoop(const Options& options, const TransferSession& session, KnownBlocks& known,
                const std::vector<Target>& targets, const TransferRequest& request, int notStarted);

}  // namespace pemaro::cli
