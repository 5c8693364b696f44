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

namespace pemaro::cli {

// One port's part in the command: its target, its runner and the job on it, and how it ended.
struct PortRun {
  Target target;
  QString settingsProblem;  // the settings make this port unusable: it does not start
  std::unique_ptr<TransferRunner> runner;
  std::unique_ptr<TransferJob> job;
  int retriesLeft = 0;
  // Transfers of the job answered Cancel, in words: said only if the job fails, since a write
  // given up may still be borne out by its read-back.
  QStringList givenUp;
  std::optional<JobResult> result;
};

// Runs the request on every target at once, handing each port's run to onEnded as soon as its job
// has ended (runs with a settings problem do not start and are not handed over); returns when all have
// ended, and whether the user interrupted. statusLines: a line per running port on standard error
// while it is a terminal.
bool runAll(std::vector<std::unique_ptr<PortRun>>& jobs, const TransferRequest& request, const JobOptions& jobOptions,
            int retries, ServiceModeWord serviceModeWord, History* history, bool statusLines,
            const std::function<void(PortRun&)>& onEnded);

// The exit status a port's result gives.
int statusOf(const JobResult& result);

}  // namespace pemaro::cli
