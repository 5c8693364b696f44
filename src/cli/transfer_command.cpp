#include <algorithm>

#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "transfer_report.h"
#include "transfers.h"
#include "wire_trace.h"

namespace pemaro::cli {

int runTransferCommand(const Options& options, const ToolSettings& settings, const TransferRequest& request,
                       History& history) {
  std::vector<std::unique_ptr<PortRun>> jobs;
  for (const Target& target : options.targets) {
    jobs.push_back(std::make_unique<PortRun>());
    jobs.back()->target = target;
    if (const auto problem = settings.portErrors.find(target.number); problem != settings.portErrors.end()) {
      jobs.back()->settingsProblem = problem->second;
    }
  }
  if (writes(options) && options.keepHistory) {
    // A write whose record cannot be kept is not sent at all; a read changes nothing and goes on.
    if (const QString problem = history.checkWritable(); !problem.isEmpty()) {
      err(QStringLiteral("%1 %2: %3; nothing was sent (--no-history writes without keeping it)")
              .arg(QLatin1String(kProgram), options.command, problem));
      return kUsage;
    }
  }
  // The trace takes standard error: status lines between its lines would only garble both.
  if (options.trace) enableTrace();
  PortReport report(options, request);
  int status = kOk;
  for (const auto& job : jobs) {
    if (!job->settingsProblem.isEmpty())
      status = std::max(status, report.notStarted(job->target, job->settingsProblem));
  }
  const JobOptions jobOptions{options.backup, options.verify, options.keepHistory};
  // Each entry is appended (and synced) as its stage ends, so a process killed later loses none.
  const bool interrupted = runAll(
      jobs, request, jobOptions, options.retries, settings.serviceModeWord, options.keepHistory ? &history : nullptr,
      !options.trace, [&](PortRun& job) { status = std::max(status, report.ended(job.target, *job.result)); });
  report.finish();
  // Held files passed over by the appends above, each told once however many appends met it.
  for (const QString& warning : history.takeHeldWarnings()) err(QStringLiteral("warning: %1").arg(warning));
  return interrupted ? kInterrupted : status;
}

}  // namespace pemaro::cli
