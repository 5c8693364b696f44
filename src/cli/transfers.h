// The transfers of one command: one runner (and thread) per port, all at once, with nobody to
// answer the retry question but --retries.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "options.h"
#include "transfer_job.h"
#include "transfer_runner.h"

namespace pemaro::cli {

struct Job {
  Target target;
  QString settingsProblem;  // the settings make this port unusable: it does not start
  std::unique_ptr<TransferRunner> runner;
  std::unique_ptr<TransferJob> job;
  int retriesLeft = 0;
  QString progress;
  std::optional<JobResult> result;
};

// Runs the request on every target at once; returns when all have finished, and whether the
// user interrupted.
bool RunAll(std::vector<std::unique_ptr<Job>>& jobs, const TransferRequest& request, const JobOptions& jobOptions,
            int retries, const std::string& serviceModeWord, History* history);

// The exit status a port's result gives.
int StatusOf(const JobResult& result);

}  // namespace pemaro::cli
