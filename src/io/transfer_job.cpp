/*
 * Runs one read or write job as a chain of transfers on a shared runner: a read is a single stage,
 * while a write may have a backup read before it and a verifying read after it. Starting a job
 * launches its first stage, and each finished transfer then either starts the next stage or ends
 * the job with one result. On the way, blocks and writes go into the history, and the map of last
 * known blocks is kept in step, so a later write can name what it replaces. In each stage the
 * history entry is made before the map takes its id. The functions at the top turn phases and
 * outcomes into the words shown or stored.
 */
#include "transfer_job.h"

#include "band_codec.h"
#include "port_prober.h"

namespace pemaro {

QString UnverifiedMessage(const std::vector<int>& differing) {
  // An empty list stands for no comparison at all, not for a match.
  if (differing.empty())
    return QStringLiteral("The write could not be verified: the band block could not be read back.");
  QStringList addresses;
  // Only the digits are put in capitals, so 3978 becomes 0xF8A.
  for (int address : differing) addresses << QStringLiteral("0x") + QString::number(address, 16).toUpper();
  return QStringLiteral("The write did not take: read back, %1 differ from what was asked for.")
      .arg(addresses.join(QStringLiteral(", ")));
}

QString JobStepWords(bool backup, bool verifying, Phase phase, int failures) {
  QString words;
  switch (phase) {
    case Phase::Idle:
    case Phase::Opening: words = QStringLiteral("opening"); break;
    case Phase::Handshake: words = QStringLiteral("handshake"); break;
    case Phase::Identify:
    case Phase::Acknowledge: words = QStringLiteral("identifying"); break;
    case Phase::ReadBlock:
      words = verifying ? QStringLiteral("verifying")
              : backup  ? QStringLiteral("reading the block before the write")
                        : QStringLiteral("reading");
      break;
    case Phase::WriteBlock: words = QStringLiteral("writing"); break;
    case Phase::Ending:
    case Phase::Closing:
    case Phase::Finished: words = QStringLiteral("ending"); break;
    case Phase::Asking: words = QStringLiteral("no answer, asking"); break;
  }
  // The count means attempts only up to the block: a block phase that fails asks at once.
  const bool beforeTheBlock =
      phase == Phase::Opening || phase == Phase::Handshake || phase == Phase::Identify || phase == Phase::Acknowledge;
  // The failures so far are counted, so one failure means the second try is running.
  if (failures > 0 && beforeTheBlock)
    words += QStringLiteral(", try %1 of %2").arg(failures + 1).arg(kSilentRestarts + 1);
  return words;
}

// The outcome decides alone only for ok and unverified. Otherwise the fate of the packet comes
// first: a write cancelled after its packet went out, with fate Unknown, is stored as
// "unverified", because the radio may have changed.
QString WriteResultName(Outcome outcome, WriteFate fate) {
  switch (outcome) {
    case Outcome::Ok: return QStringLiteral("ok");
    case Outcome::Unverified: return QStringLiteral("unverified");
    case Outcome::PortFailure:
    case Outcome::Cancelled:
    case Outcome::Closed: break;
  }
  switch (fate) {
    case WriteFate::Refused: return QStringLiteral("refused");
    case WriteFate::Unknown:
    case WriteFate::Acknowledged: return QStringLiteral("unverified");
    case WriteFate::NotSent: break;
  }
  // Only a write that was never sent gets this far, so a plain "failed" or "cancelled" is true of
  // the radio too.
  return outcome == Outcome::PortFailure ? QStringLiteral("failed") : QStringLiteral("cancelled");
}

TransferJob::TransferJob(TransferRunner& runner, History* history, KnownBlocks& known, JobTarget target,
                         QObject* parent)
    : QObject(parent), runner_(runner), history_(history), known_(known), target_(std::move(target)) {
  qRegisterMetaType<pemaro::JobResult>();
  connect(&runner_, &TransferRunner::captionChanged, this, &TransferJob::captionChanged);
  connect(&runner_, &TransferRunner::progressed, this, &TransferJob::progressed);
  connect(&runner_, &TransferRunner::questionAsked, this, &TransferJob::questionAsked);
  connect(&runner_, &TransferRunner::finished, this, &TransferJob::onTransferFinished);
  // The stage is looked up when the signal arrives, since the same reading phase occurs in a read,
  // a backup and a verification.
  connect(&runner_, &TransferRunner::stepChanged, this, [this](Phase phase, int failures) {
    emit stepChanged(JobStepWords(stage_ == Stage::Backup, stage_ == Stage::Verify, phase, failures));
  });
}

void TransferJob::start(const TransferRequest& request, const JobOptions& options) {
  request_ = request;
  options_ = options;
  closing_ = false;
  result_ = {};
  // Only a read is kept with its adapter.
  const bool reads = request.direction == Direction::Read || options.backupBeforeWrite || options.verifyAfterWrite;
  // The lookup runs beside the transfer so that the port need not wait for it. It is shared
  // because a job with both backup and verification asks for the answer twice, and a plain future
  // gives it only once.
  adapter_ = reads ? std::async(std::launch::async, DescribeAdapter, target_.port.device).share()
                   : std::shared_future<std::string>();
  if (request.direction == Direction::Read) {
    startStage(Stage::Read);
  } else {
    // This is the fallback for "before"; a successful backup replaces it with the fresh block.
    if (const auto known = known_.find(target_.name); known != known_.end()) {
      result_.before = known->second.block;
      result_.beforeSource = QStringLiteral("last-known");
      result_.beforeId = known->second.entryId;
    }
    startStage(options.backupBeforeWrite ? Stage::Backup : Stage::Write);
  }
}

void TransferJob::close() {
  // Set before the runner is told, so that a finish arriving during that call already sees it and
  // starts no further stage.
  closing_ = true;
  runner_.close();
}

void TransferJob::startStage(Stage stage) {
  // Set before the runner starts, because its signals are worded and handled by the current stage.
  stage_ = stage;
  runner_.start(stage == Stage::Write ? request_ : TransferRequest{Direction::Read}, target_.port);
}

void TransferJob::onTransferFinished(const TransferResult& result) {
  const bool ok = result.outcome == Outcome::Ok;
  switch (stage_) {
    case Stage::Read:
    case Stage::Backup: {
      if (!ok) return finish(result.outcome, result, true);
      const qint64 id = keepRead(result.block);
      if (stage_ == Stage::Read) return finish(Outcome::Ok, result, false);
      // The block this write replaces, read just now.
      result_.before = result.block;
      result_.beforeSource = QStringLiteral("backup");
      result_.beforeId = id;  // its entry is on disk (Append syncs) before the write begins
      // Without this check, a close that came as the backup ended would still let the write begin.
      if (closing_) return finish(Outcome::Closed, result, true);
      if (options_.needsBackupKept && !result_.historyProblem.isEmpty()) {
        result_.backupNotKept = true;
        return finish(Outcome::Cancelled, result, false);
      }
      return startStage(Stage::Write);
    }
    case Stage::Write:
      result_.written = result.written;
      result_.writeFate = result.writeFate;
      if (ok && options_.verifyAfterWrite && !closing_) {
        // The verifying read brings its own result, so the write's is saved for the history entry
        // made afterwards.
        write_ = result;
        return startStage(Stage::Verify);
      }
      if (ok && options_.verifyAfterWrite) {  // closed before the block could be read back
        keepWrite(result, Outcome::Unverified);
        learnFromWrite(result, false);
        return finish(Outcome::Closed, result, false);
      }
      // Without data bytes there was no write to record.
      if (!result.written.empty()) keepWrite(result, result.outcome);
      learnFromWrite(result, ok);
      return finish(result.outcome, result, false);
    case Stage::Verify:
      if (ok) {
        // A read-back that reports no format code is compared as a both-bands radio.
        const std::uint8_t formatCode = result.formatCode.value_or(kFormatCodeBothBands);
        result_.differing = DifferingAddresses(request_, formatCode, result.block);
      }
      const Outcome outcome = ok && result_.differing.empty() ? Outcome::Ok : Outcome::Unverified;
      keepWrite(write_, outcome);  // the write came first, so it is kept first
      // The fresh block replaces the known one outright, so nothing has to be inferred from the
      // write.
      if (ok) {
        keepRead(result.block);  // what the radio holds now, whatever the write did
      } else {
        learnFromWrite(write_, false);
      }
      // A verification that could not read is reported as what stopped it; the write stays unverified.
      if (!ok) return finish(result.outcome == Outcome::Closed ? Outcome::Closed : Outcome::Unverified, result, true);
      return finish(outcome, result, false);
  }
}

void TransferJob::learnFromWrite(const TransferResult& write, bool took) {
  if (write.writeFate == WriteFate::NotSent) return;  // the radio was not touched
  const auto known = known_.find(target_.name);
  if (!took || known == known_.end()) {
    // Refused, unknown, or taken over a block nobody read: what the whole block is now is unknown.
    if (known != known_.end()) known_.erase(known);
    return;
  }
  // The written bytes are laid over the start of the known block: 8 bytes would replace indices 0
  // to 7 and leave the rest as last read. They must not outnumber the block's bytes.
  std::copy(write.written.begin(), write.written.end(), known->second.block.begin());
  known->second.entryId = writeEntryId_;
}

qint64 TransferJob::keepRead(const BandBlock& block) {
  KnownBlock& known = known_[target_.name];
  // The block is remembered even if the history fails; id 0 then marks it as having no entry.
  known = {block, 0};
  if (!history_) return 0;
  HistoryEntry entry;
  entry.kind = QStringLiteral("read");
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  // This waits for the adapter lookup if it is still running.
  entry.adapter = QString::fromStdString(adapter_.valid() ? adapter_.get() : std::string());
  entry.block = block;
  const QString problem = history_->Append(entry);
  // Set only on failure, so a later success does not hide an earlier problem.
  if (!problem.isEmpty()) result_.historyProblem = problem;
  known.entryId = problem.isEmpty() ? entry.id : 0;
  return known.entryId;
}

qint64 TransferJob::keepWrite(const TransferResult& write, Outcome outcome) {
  // Cleared first, so that a failed append cannot leave an earlier write's id for learnFromWrite
  // to pick up.
  writeEntryId_ = 0;
  if (!history_) return 0;
  HistoryEntry entry;
  entry.kind = QStringLiteral("write");
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  entry.edition = ExactEditionName(request_.block);  // empty for limits of their own
  entry.before = result_.before;
  entry.beforeSource = result_.beforeSource;
  entry.beforeId = result_.beforeId;
  entry.sent = write.written;
  entry.result = WriteResultName(outcome, write.writeFate);
  const QString problem = history_->Append(entry);
  if (!problem.isEmpty()) result_.historyProblem = problem;
  writeEntryId_ = problem.isEmpty() ? entry.id : 0;
  return writeEntryId_;
}

void TransferJob::finish(Outcome outcome, const TransferResult& transfer, bool duringRead) {
  result_.outcome = outcome;
  result_.transfer = transfer;
  result_.duringRead = duringRead;
  result_.stage = static_cast<JobStage>(stage_);
  // A job can end badly though its last transfer went well, as when the read-back differs; no
  // transfer failure is reported then.
  result_.failure = transfer.outcome == Outcome::Ok ? TransferFailure{} : runner_.lastFailure();
  emit finished(result_);
}

}  // namespace pemaro
