#include "transfers.h"

#include <QEventLoop>
#include <cstdio>

#include "cli_app.h"
#include "console.h"

namespace pemaro::cli {

namespace {

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  void Show(const std::vector<std::unique_ptr<Job>>& jobs) {
    if (!enabled_) return;
    QStringList parts;
    for (const auto& job : jobs) {
      if (!job->result && job->job) parts << job->target.Name() + QLatin1Char(' ') + job->progress;
    }
    Clear();
    const QByteArray line = parts.join(QStringLiteral("  ")).toLocal8Bit();
    std::fprintf(stderr, "%s", line.constData());
    std::fflush(stderr);
    width_ = line.size();
  }
  void Clear() {
    if (!enabled_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    width_ = 0;
  }

 private:
  bool enabled_;
  qsizetype width_ = 0;
};

}  // namespace

bool RunAll(std::vector<std::unique_ptr<Job>>& jobs, const TransferRequest& request, const JobOptions& jobOptions,
            int retries, const std::string& serviceModeWord, History* history) {
  QEventLoop loop;
  InterruptWatch interrupt;
  ProgressLine progress(StderrIsTerminal());
  KnownBlocks knownBlocks;  // only what this run itself read or wrote
  std::size_t pending = 0;
  for (auto& owned : jobs) {
    Job* job = owned.get();
    if (!job->settingsProblem.isEmpty()) continue;
    ++pending;
    job->retriesLeft = retries;
    job->progress = QStringLiteral("opening");
    job->runner = std::make_unique<TransferRunner>(serviceModeWord);
    const std::string device = job->target.device.toStdString();
    job->job = std::make_unique<TransferJob>(*job->runner, history, knownBlocks,
                                             JobTarget{{job->target.number, device}, job->target.Name()});
    QObject::connect(job->job.get(), &TransferJob::progressed, [&, job](double, const QString& label) {
      job->progress = label;
      progress.Show(jobs);
    });
    // Nobody is there to ask: Retry while retries are left, then Cancel.
    QObject::connect(job->job.get(), &TransferJob::questionAsked, [&, job](const QString& question) {
      const bool retry = job->retriesLeft > 0 && !interrupt.Interrupted();
      progress.Clear();
      Err(QStringLiteral("%1: %2 %3")
              .arg(job->target.Name(), question,
                   retry ? QStringLiteral("Retry (%1 left)").arg(job->retriesLeft - 1) : QStringLiteral("Cancel")));
      if (retry) --job->retriesLeft;
      job->job->answer(retry ? Answer::Retry : Answer::Cancel);
      progress.Show(jobs);
    });
    QObject::connect(job->job.get(), &TransferJob::finished, [&, job](const JobResult& result) {
      job->result = result;
      if (--pending == 0) loop.quit();
      progress.Show(jobs);
    });
    // Started at once: this port's wire goes on while the next port's thread is made.
    job->job->start(request, jobOptions);
  }
  interrupt.SetHandler([&] {
    for (auto& job : jobs) {
      if (!job->result && job->job) job->job->close();
    }
  });
  progress.Show(jobs);
  if (pending > 0) loop.exec();
  progress.Clear();
  return interrupt.Interrupted();
}

// 3 only when nothing reached the radio; 5 when a write went out and what the radio holds now is
// unknown; 1 when it is known not to hold the block (refused, or read back otherwise).
int StatusOf(const JobResult& result) {
  switch (result.outcome) {
    case Outcome::Ok: return kOk;
    case Outcome::Closed: return kInterrupted;
    case Outcome::Unverified: return result.differing.empty() ? kUnknown : kTransferFailed;
    case Outcome::PortFailure:
    case Outcome::Cancelled: break;
  }
  switch (result.writeFate) {
    case WriteFate::Unknown:
    case WriteFate::Acknowledged: return kUnknown;
    case WriteFate::Refused: return kTransferFailed;
    case WriteFate::NotSent: break;
  }
  return result.outcome == Outcome::PortFailure ? kPortFailed : kTransferFailed;
}

}  // namespace pemaro::cli
