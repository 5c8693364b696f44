// The transfers of one command: one runner (and thread) per port, all at once, with nobody to
// answer the retry question but --retries.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "options.h"
#include "transfer_job.h"
#include "transfer_runner.h"
#include "transfer_session.h"

namespace pemaro::cli {

// One port's part in the command: its target, its runner and the job on it, and how it ended.
struct PortRun {
  Target target;
  TransferChoice choice;    // what the command asks of this port's radio
  QString settingsProblem;  // why the session would not start this port: it does not start
  std::unique_ptr<TransferRunner> runner;
  std::unique_ptr<TransferJob> job;
  int retriesLeft = 0;
  // Transfers of the job answered Cancel, in words: said only if the job fails, since a write
  // given up may still be borne out by its read-back.
  QStringList givenUp;
  std::optional<JobResult> result;
};

// Starts every job's choice through the session at once, handing each job to onEnded as soon as
// it has ended (jobs with a settings problem do not start and are not handed over; one the
// session refuses as it starts is handed over at once, with its settingsProblem and no result);
// returns when all have ended, and whether the user interrupted. statusLines: a line per running
// port on standard error while it is a terminal.
bool runAll(std::vector<std::unique_ptr<PortRun>>& jobs, const TransferSession& session, int retries, bool statusLines,
            const std::function<void(PortRun&)>& onEnded);

// The exit status a port's result gives.
int statusOf(const JobResult& result);

}  // namespace pemaro::cli
