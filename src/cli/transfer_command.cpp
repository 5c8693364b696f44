#include <algorithm>

#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "each_loop.h"
#include "transfer_report.h"
#include "transfers.h"
#include "wire_trace.h"

namespace pemaro::cli {

int runTransferCommand(const Options& options, const ToolSettings& settings, const TransferRequest& request,
                       History& history) {
  KnownBlocks knownBlocks;  // only what this run itself read or wrote
  // Each entry is appended (and synced) as its stage ends, so a process killed later loses none.
  const TransferSession session(settings, options.keepHistory ? &history : nullptr, knownBlocks);
  std::vector<std::unique_ptr<PortRun>> jobs;
  // The history is asked once, whatever the number of ports: its answer is the same for each.
  const std::optional<TransferRefusal> record = session.recordRefusal(request.direction);
  for (const Target& target : options.targets) {
    jobs.push_back(std::make_unique<PortRun>());
    PortRun& job = *jobs.back();
    job.target = target;
    job.choice = {target.number, target.device.toStdString(), request, options.backup, options.verify, 0, {}};
    std::optional<TransferRefusal> refusal = session.refusal(job.choice, true);
    if (!refusal || refusal->rule != TransferRefusal::Rule::TrustedSettings) {
      if (record) refusal = record;
    }
    if (!refusal) continue;
    switch (refusal->rule) {
      case TransferRefusal::Rule::TrustedSettings: err(refusal->problem); return kUsage;
      case TransferRefusal::Rule::WriteRecord:
        err(QStringLiteral("%1 %2: %3; nothing was sent (--no-history writes without keeping it)")
                .arg(QLatin1String(kProgram), options.command, refusal->problem));
        return kUsage;
      case TransferRefusal::Rule::PortLine: job.settingsProblem = refusal->problem; break;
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
  if (options.each) {
    std::vector<Target> looped;
    for (const auto& job : jobs) {
      if (job->settingsProblem.isEmpty()) looped.push_back(job->target);
    }
    const int worst = runEachLoop(options, session, knownBlocks, looped, request, status);
    for (const QString& warning : history.takeHeldWarnings()) err(QStringLiteral("warning: %1").arg(warning));
    return worst;
  }
  const bool interrupted = runAll(jobs, session, options.retries, !options.trace, [&](PortRun& job) {
    status = std::max(status, job.result ? report.ended(job.target, *job.result)
                                         : report.notStarted(job.target, job.settingsProblem));
  });
  report.finish();
  // Held files passed over by the appends above, each told once however many appends met it.
  for (const QString& warning : history.takeHeldWarnings()) err(QStringLiteral("warning: %1").arg(warning));
  return interrupted ? kInterrupted : status;
}

}  // namespace pemaro::cli
