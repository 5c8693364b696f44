#include "each_loop.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "change_words.h"
#include "cli_app.h"
#include "console.h"
#include "failure_words.h"
#include "printable_text.h"
#include "radio_finder.h"
#include "transfer_job.h"
#include "transfer_runner.h"
#include "transfers.h"

namespace pemaro::cli {

namespace {

// How many probes in a row must go unanswered for a radio to be gone. One missed answer is a
// line's hiccup; a radio that misses two in a row, a second apart, is off the cable. Taken for
// gone on a single miss, a radio still there would be written twice.
constexpr int kMissesForGone = 2;

// The ports of the loop are named by the technician, so the probe asks them whatever adapter
// they are on, and what the adapter is does not matter to the loop: asking the system for it
// every second would cost more than the probe.
class NoAdapters : public AdapterLookup {
 public:
  std::optional<AdapterInfo> adapterFor(const QString&) const override { return std::nullopt; }
};

// What one port of the loop is doing.
enum class Stage {
  WaitingForRadio,  // polling until a radio answers
  Unit,             // the write job on the radio that answered
  WaitingForGone,   // polling until that radio stops answering
  Ended,            // interrupted, nothing under way
};

struct Tally {
  int written = 0;
  int failed = 0;
};

// Numbers the radios of the run in the order their units start, over every port.
struct RunState {
  QString run = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  int lastUnit = 0;
  int worst = -1;  // the worst unit's exit status; -1 while none has ended
  int interrupts = 0;
};

// One port of the loop: a probe of its own for the polls (handshake, identify, end packet:
// nothing is written), and a runner for the units; one at a time has the port open.
class PortLoop {
 public:
  PortLoop(const Target& target, const TransferSession& session, KnownBlocks& known, const Options& options,
           const TransferRequest& request, RunState& state, std::function<void()> onEnded)
      : target_(target),
        session_(session),
        known_(known),
        options_(options),
        request_(request),
        state_(state),
        onEnded_(std::move(onEnded)),
        finder_(session.settings().serviceModeWord, adapters_) {
    runner_.setServiceModeWord(session.settings().serviceModeWord);
    QObject::connect(&finder_, &RadioFinder::finished, [this](const std::vector<PortFinding>& findings) {
      if (!findings.empty()) probed(findings.front());
    });
    pollTimer_.setSingleShot(true);
    pollTimer_.setInterval(kReplyTimeout);
    QObject::connect(&pollTimer_, &QTimer::timeout, [this] { poll(); });
  }

  void start() { waitForRadio(); }
  const Tally& tally() const { return tally_; }
  const Target& target() const { return target_; }
  bool ended() const { return stage_ == Stage::Ended; }

  // Ctrl+C: a poll is stopped at once (a radio that took its handshake still gets the end
  // packet); a unit goes on to its end, its questions answered Cancel, unless asked twice, when
  // it is closed as a plain write is.
  void interrupt() {
    switch (stage_) {
      case Stage::WaitingForRadio:
      case Stage::WaitingForGone:
        if (finder_.isRunning()) {
          finder_.stop();
        } else {
          pollTimer_.stop();
          end();
        }
        break;
      case Stage::Unit:
        if (state_.interrupts > 1 && job_) job_->close();
        break;
      case Stage::Ended: break;
    }
  }

 private:
  void poll() { finder_.start({FindCandidate{target_.number, target_.device.toStdString(), true, {}}}); }
  void pollLater() { pollTimer_.start(); }

  void waitForRadio() {
    stage_ = Stage::WaitingForRadio;
    poll();
  }

  // Why a port has no radio to write, told once until it changes: a port that does not open,
  // a radio that refuses the handshake, an adapter that garbles it.
  void tellWaiting(const QString& why) {
    if (!why.isEmpty() && why != lastProblem_) err(QStringLiteral("%1: waiting: %2").arg(target_.name(), why));
    lastProblem_ = why;
  }

  void probed(const PortFinding& finding) {
    if (stage_ == Stage::Unit || stage_ == Stage::Ended) return;
    if (state_.interrupts > 0) return end();
    const ProbeFinding found = finding.probe.finding;
    const bool asked = finding.skip == FindSkip::None;
    // A probe that waited out its reply time-out is a poll's interval already.
    const bool waited = asked && (found == ProbeFinding::EchoOnly || found == ProbeFinding::NoEcho);
    QString why;
    if (!asked) {
      why = finding.skip == FindSkip::SettingsError ? finding.port.error : QStringLiteral("its device is not there");
    } else if (found == ProbeFinding::NotOpened) {
      why = QStringLiteral("the port does not open: ") + fromStd(finding.probe.reason);
    } else if (found == ProbeFinding::Refused) {
      why = QStringLiteral("a radio refused the handshake: the service-mode word may be wrong");
    } else if (found == ProbeFinding::EchoGarbled) {
      why = QStringLiteral("the handshake comes back changed: the adapter or the line is faulty");
    }
    tellWaiting(printableText(why));
    if (stage_ == Stage::WaitingForRadio) {
      if (asked && found == ProbeFinding::RadioAnswers) return startUnit();
      return waited ? poll() : pollLater();
    }
    // Waiting for the radio to go. Only silence on a cable that is there, or the device gone,
    // is a miss: a radio that refuses, garbles or answers, or a port another program holds, may
    // be the one just written.
    const bool miss = waited || finding.skip == FindSkip::NoDevice;
    misses_ = miss ? misses_ + 1 : 0;
    if (misses_ >= kMissesForGone) {
      // Said, so that a radio swapped faster than two polls, which the loop takes for the one
      // still there and never writes, shows as a missing line rather than passing unseen.
      err(QStringLiteral("%1: radio off the cable; waiting for the next").arg(target_.name()));
      return waitForRadio();
    }
    return waited ? poll() : pollLater();
  }

  void startUnit() {
    stage_ = Stage::Unit;
    // The radio that answered is another than the one before it on this port: what that one
    // held is no "before" of this one.
    known_.erase(target_.name());
    TransferChoice choice{
        target_.number, target_.device.toStdString(), request_, options_.backup, options_.verify, ++state_.lastUnit,
        state_.run};
    unit_ = choice.unit;
    retriesLeft_ = options_.retries;
    givenUp_.clear();
    clock_.start();
    StartedTransfer started = session_.start(runner_, choice);
    if (!started.job) {
      // The history could not be kept any more (its disk filled): nothing was sent.
      err(QStringLiteral("%1 #%2: %3; nothing was sent").arg(target_.name()).arg(unit_).arg(started.refusal->problem));
      ++tally_.failed;
      state_.worst = std::max(state_.worst, static_cast<int>(kUsage));
      return afterUnit();
    }
    job_ = std::move(started.job);
    QObject::connect(job_.get(), &TransferJob::questionAsked, [this](Question, const TransferFailure& failure) {
      const bool retry = retriesLeft_ > 0 && state_.interrupts == 0;
      QString cause = failureCause(failure);
      if (cause.isEmpty()) cause = QStringLiteral("the transfer failed");
      if (retry) {
        err(QStringLiteral("%1 #%2: %3; retry %4 of %5")
                .arg(target_.name())
                .arg(unit_)
                .arg(cause)
                .arg(options_.retries - retriesLeft_ + 1)
                .arg(options_.retries));
        --retriesLeft_;
      } else if (failure.kind != TransferFailure::Kind::RefusedWrite) {
        givenUp_ << QStringLiteral("%1 #%2: %3; giving up").arg(target_.name()).arg(unit_).arg(cause);
      }
      job_->answer(retry ? Answer::Retry : Answer::Cancel);
    });
    QObject::connect(job_.get(), &TransferJob::finished, [this](const JobResult& result) { unitEnded(result); });
  }

  void unitEnded(const JobResult& result) {
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
    const bool ok = result.outcome == Outcome::Ok;
    if (!ok) {
      for (const QString& line : givenUp_) err(line);
    }
    const QString what = ok ? writeDoneWords(result, request_, options_.verify) : failureWords(result);
    out(consoleText(
        QStringLiteral("%1 #%2: %3, %4 s").arg(target_.name()).arg(unit_).arg(what).arg(seconds, 0, 'f', 2)));
    int status = statusOf(result);
    if (result.backupNotKept) {
      status = kUsage;
    } else if (result.writeNotKept) {
      err(QStringLiteral("%1 #%2: the write is not in the history: %3")
              .arg(target_.name())
              .arg(unit_)
              .arg(result.historyProblem));
      status = std::max(status, static_cast<int>(kUsage));
    }
    if (!result.historyProblem.isEmpty() && !result.writeNotKept)
      err(QStringLiteral("warning: %1").arg(result.historyProblem));
    bell(status == kOk);
    if (status == kOk) {
      ++tally_.written;
    } else {
      ++tally_.failed;
    }
    state_.worst = std::max(state_.worst, status);
    // The job is done with the runner; it goes once this signal has been delivered.
    job_.release()->deleteLater();
    afterUnit();
  }

  void afterUnit() {
    if (state_.interrupts > 0) return end();
    stage_ = Stage::WaitingForGone;
    misses_ = 0;
    poll();
  }

  // On a terminal only: one bell for a radio written, three for one that failed, so the bench
  // hears which without looking.
  static void bell(bool success) {
    if (!stdoutIsTerminal()) return;
    std::fputs(success ? "\a" : "\a\a\a", stdout);
    std::fflush(stdout);
  }

  void end() {
    stage_ = Stage::Ended;
    onEnded_();
  }

  Target target_;
  const TransferSession& session_;
  KnownBlocks& known_;
  const Options& options_;
  const TransferRequest& request_;
  RunState& state_;
  std::function<void()> onEnded_;
  NoAdapters adapters_;
  RadioFinder finder_;
  TransferRunner runner_;
  QTimer pollTimer_;
  int misses_ = 0;
  std::unique_ptr<TransferJob> job_;
  Stage stage_ = Stage::WaitingForRadio;
  int unit_ = 0;
  int retriesLeft_ = 0;
  QStringList givenUp_;
  QElapsedTimer clock_;
  QString lastProblem_;
  Tally tally_;
};

QString tallyWords(const Tally& tally) {
  return QStringLiteral("%1 written, %2 failed").arg(tally.written).arg(tally.failed);
}

}  // namespace

int runEachLoop(const Options& options, const TransferSession& session, KnownBlocks& known,
                const std::vector<Target>& targets, const TransferRequest& request, int notStarted) {
  RunState state;
  if (notStarted != kOk) state.worst = notStarted;
  QEventLoop loop;
  std::vector<std::unique_ptr<PortLoop>> ports;
  const auto allEnded = [&] {
    return std::all_of(ports.begin(), ports.end(), [](const auto& port) { return port->ended(); });
  };
  for (const Target& target : targets)
    ports.push_back(std::make_unique<PortLoop>(target, session, known, options, request, state, [&] {
      if (allEnded()) loop.quit();
    }));
  InterruptWatch interrupt;
  interrupt.setHandler([&] {
    ++state.interrupts;
    for (auto& port : ports) port->interrupt();
  });
  for (auto& port : ports) port->start();
  if (!ports.empty()) loop.exec();
  // The summary: every port, then the whole run.
  Tally all;
  for (const auto& port : ports) {
    out(QStringLiteral("%1: %2").arg(port->target().name(), tallyWords(port->tally())));
    all.written += port->tally().written;
    all.failed += port->tally().failed;
  }
  out(QStringLiteral("in all: %1").arg(tallyWords(all)));
  return state.worst < 0 ? static_cast<int>(kNoRadio) : state.worst;
}

}  // namespace pemaro::cli
