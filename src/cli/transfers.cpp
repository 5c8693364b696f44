#include "transfers.h"

#include <QEventLoop>
#include <algorithm>
#include <cstdio>

#include "cli_app.h"
#include "console.h"
#include "failure_words.h"
#include "printable_text.h"
#include "user_texts.h"

namespace pemaro::cli {

namespace {

// One line per running port on standard error while it is a terminal ("COM35 handshake, try 4 of
// 11"), kept below whatever else is written there or on standard output; a port's line goes when
// it ends. Nothing at all on a pipe or a file: a log has no use for lines that are erased.
class StatusBoard {
 public:
  explicit StatusBoard(bool enabled) : enabled_(enabled) {}
  ~StatusBoard() { hide(); }

  void set(const PortRun* job, const QString& text) {
    if (!enabled_) return;
    const auto line = std::find_if(lines_.begin(), lines_.end(), [job](const auto& l) { return l.first == job; });
    if (line == lines_.end()) {
      lines_.emplace_back(job, text);
    } else {
      line->second = text;
    }
    redraw();
  }
  void remove(const PortRun* job) {
    std::erase_if(lines_, [job](const auto& l) { return l.first == job; });
    redraw();
  }
  // Around every other line written while the board is up.
  void hide() {
    if (!enabled_ || drawn_ == 0) return;
    // Up to the first status line, then clear from there to the end of the screen.
    std::fprintf(stderr, "\x1b[%dA\r\x1b[J", drawn_);
    std::fflush(stderr);
    drawn_ = 0;
  }
  void show() {
    if (!enabled_) return;
    // A line longer than the terminal would wrap, and hide would then erase too few.
    const qsizetype width = std::max<qsizetype>(terminalColumns() - 1, 10);
    for (const auto& [job, text] : lines_) {
      const QByteArray line =
          consoleText(printableText(job->target.name() + QLatin1Char(' ') + text)).left(width).toLocal8Bit();
      std::fprintf(stderr, "%s\n", line.constData());
    }
    std::fflush(stderr);
    drawn_ = static_cast<int>(lines_.size());
  }

 private:
  void redraw() {
    hide();
    show();
  }

  bool enabled_;
  std::vector<std::pair<const PortRun*, QString>> lines_;
  int drawn_ = 0;
};

}  // namespace

bool runAll(std::vector<std::unique_ptr<PortRun>>& jobs, const TransferSession& session, int retries, bool statusLines,
            const std::function<void(PortRun&)>& onEnded) {
  QEventLoop loop;
  InterruptWatch interrupt;
  StatusBoard board(statusLines && stderrIsTerminal());
  std::size_t pending = 0;
  // Asked again just before the ports start (the history's disk may have filled since it was
  // checked), once for them all: asked per port, the ports would start one after another.
  std::optional<TransferRefusal> record;
  for (const auto& job : jobs) {
    if (job->settingsProblem.isEmpty()) {
      record = session.recordRefusal(job->choice.request.direction);
      break;
    }
  }
  for (auto& owned : jobs) {
    PortRun* job = owned.get();
    if (!job->settingsProblem.isEmpty()) continue;
    job->retriesLeft = retries;
    job->runner = std::make_unique<TransferRunner>();
    // Started at once: this port's wire goes on while the next port's thread is made. Its
    // reports come only once the loop below runs, so they are connected in time.
    StartedTransfer started =
        record ? StartedTransfer{nullptr, record} : session.start(*job->runner, job->choice, nullptr, true);
    if (!started.job) {
      // Checked before any port started; what changed since (the history's disk filled) is this
      // port's alone.
      job->settingsProblem = started.refusal->problem;
      board.hide();
      onEnded(*job);
      board.show();
      continue;
    }
    ++pending;
    job->job = std::move(started.job);
    QObject::connect(job->job.get(), &TransferJob::stepChanged, [&, job](JobStage stage, Phase phase, int failures) {
      board.set(job, stepText(stage, phase, failures));
    });
    // Nobody is there to ask: Retry while retries are left, then Cancel.
    QObject::connect(job->job.get(), &TransferJob::questionAsked, [&, job](Question, const TransferFailure& failure) {
      const bool retry = job->retriesLeft > 0 && !interrupt.interrupted();
      QString cause = failureCause(failure);
      if (cause.isEmpty()) cause = QStringLiteral("the transfer failed");
      if (retry) {
        board.hide();
        err(QStringLiteral("%1: %2; retry %3 of %4")
                .arg(job->target.name(), cause)
                .arg(retries - job->retriesLeft + 1)
                .arg(retries));
        board.show();
        --job->retriesLeft;
      } else if (failure.kind != TransferFailure::Kind::RefusedWrite) {
        // A refused write is the radio's answer, not a failure given up on: the job's own words
        // tell it, and what that leaves the radio holding.
        job->givenUp << QStringLiteral("%1: %2; giving up").arg(job->target.name(), cause);
      }
      job->job->answer(retry ? Answer::Retry : Answer::Cancel);
    });
    // Each port is reported the moment it ends, whatever the others are still doing.
    QObject::connect(job->job.get(), &TransferJob::finished, [&, job](const JobResult& result) {
      job->result = result;
      board.remove(job);
      board.hide();
      if (result.outcome != Outcome::Ok) {
        for (const QString& line : job->givenUp) err(line);
      }
      onEnded(*job);
      board.show();
      if (--pending == 0) loop.quit();
    });
    board.set(job, QStringLiteral("opening"));
  }
  interrupt.setHandler([&] {
    for (auto& job : jobs) {
      if (!job->result && job->job) job->job->close();
    }
  });
  if (pending > 0) loop.exec();
  board.hide();
  return interrupt.interrupted();
}

// 3 only when nothing reached the radio; 5 when a write went out and what the radio holds now is
// unknown; 1 when it is known not to hold the block (refused, or read back otherwise).
int statusOf(const JobResult& result) {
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
  // A port that opened, or a job that already read through it, did reach the radio.
  const bool firstTransfer = result.stage == JobStage::Read || result.stage == JobStage::Backup ||
                             (result.stage == JobStage::Write && result.beforeSource != BeforeSource::Backup);
  const bool neverOpened = result.transfer.failure.kind == TransferFailure::Kind::Open && firstTransfer;
  return result.outcome == Outcome::PortFailure && neverOpened ? kPortFailed : kTransferFailed;
}

}  // namespace pemaro::cli
