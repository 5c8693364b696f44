#include "transfer_job.h"

#include "band_codec.h"
#include "port_prober.h"

namespace pemaro {

QString UnverifiedMessage(const std::vector<int>& differing) {
  if (differing.empty())
    return QStringLiteral("The write could not be verified: the band block could not be read back.");
  QStringList addresses;
  for (int address : differing) addresses << QStringLiteral("0x") + QString::number(address, 16).toUpper();
  return QStringLiteral("The write did not take: read back, %1 differ from what was asked for.")
      .arg(addresses.join(QStringLiteral(", ")));
}

TransferJob::TransferJob(TransferRunner& runner, History* history, LastReads& lastReads, JobTarget target,
                         QObject* parent)
    : QObject(parent), runner_(runner), history_(history), lastReads_(lastReads), target_(std::move(target)) {
  qRegisterMetaType<pemaro::JobResult>();
  connect(&runner_, &TransferRunner::captionChanged, this, &TransferJob::captionChanged);
  connect(&runner_, &TransferRunner::progressed, this, &TransferJob::progressed);
  connect(&runner_, &TransferRunner::questionAsked, this, &TransferJob::questionAsked);
  connect(&runner_, &TransferRunner::finished, this, &TransferJob::onTransferFinished);
}

void TransferJob::start(const TransferRequest& request, const JobOptions& options) {
  request_ = request;
  options_ = options;
  closing_ = false;
  result_ = {};
  // Only a read is kept with its adapter.
  const bool reads = request.direction == Direction::Read || options.backupBeforeWrite || options.verifyAfterWrite;
  adapter_ = reads ? std::async(std::launch::async, DescribeAdapter, target_.port.device).share()
                   : std::shared_future<std::string>();
  if (request.direction == Direction::Read) {
    startStage(Stage::Read);
  } else {
    if (const auto last = lastReads_.find(target_.name); last != lastReads_.end()) result_.before = last->second;
    startStage(options.backupBeforeWrite ? Stage::Backup : Stage::Write);
  }
}

void TransferJob::close() {
  closing_ = true;
  runner_.close();
}

void TransferJob::startStage(Stage stage) {
  stage_ = stage;
  runner_.start(stage == Stage::Write ? request_ : TransferRequest{Direction::Read}, target_.port);
}

void TransferJob::onTransferFinished(const TransferResult& result) {
  const bool ok = result.outcome == Outcome::Ok;
  switch (stage_) {
    case Stage::Read:
    case Stage::Backup:
      if (!ok) return finish(result.outcome, result, true);
      keepRead(result.block);
      if (stage_ == Stage::Read) return finish(Outcome::Ok, result, false);
      result_.before = result.block;  // the block this write replaces
      // On disk before the write begins, whatever happens to the write or to the program.
      if (history_) {
        if (const QString problem = history_->Flush(); !problem.isEmpty()) result_.historyProblem = problem;
      }
      if (closing_) return finish(Outcome::Closed, result, true);
      if (options_.needsBackupKept && !result_.historyProblem.isEmpty()) {
        result_.backupNotKept = true;
        return finish(Outcome::Cancelled, result, false);
      }
      return startStage(Stage::Write);
    case Stage::Write:
      result_.written = result.written;
      if (ok && options_.verifyAfterWrite && !closing_) {
        write_ = result;
        return startStage(Stage::Verify);
      }
      if (ok && options_.verifyAfterWrite) {  // closed before the block could be read back
        keepWrite(result, Outcome::Unverified);
        return finish(Outcome::Closed, result, false);
      }
      if (!result.written.empty()) keepWrite(result, result.outcome);
      return finish(result.outcome, result, false);
    case Stage::Verify:
      // Against the block asked for, as many bytes as the radio takes by the format code the
      // read-back itself found: a write cut short by a misread format code does not pass.
      if (ok)
        result_.differing =
            DifferingAddresses(request_, result.formatCode.value_or(kFormatCodeBothBands), result.block);
      const Outcome outcome = ok && result_.differing.empty() ? Outcome::Ok : Outcome::Unverified;
      keepWrite(write_, outcome);  // the write came first, so it is kept first
      if (ok) keepRead(result.block);
      // A verification that could not read is reported as what stopped it; the write stays unverified.
      if (!ok) return finish(result.outcome == Outcome::Closed ? Outcome::Closed : Outcome::Unverified, result, true);
      return finish(outcome, result, false);
  }
}

void TransferJob::keepRead(const BandBlock& block) {
  lastReads_[target_.name] = block;
  if (!history_) return;
  HistoryEntry entry;
  entry.kind = QStringLiteral("read");
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  entry.adapter = QString::fromStdString(adapter_.valid() ? adapter_.get() : std::string());
  entry.block = block;
  const QString problem = history_->Append(entry);
  if (!problem.isEmpty()) result_.historyProblem = problem;
}

void TransferJob::keepWrite(const TransferResult& write, Outcome outcome) {
  if (!history_) return;
  HistoryEntry entry;
  entry.kind = QStringLiteral("write");
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  const BandView view = DecodeBands(request_.block);
  entry.edition = QString::fromLatin1(EditionAt(view.edition).name.data(),
                                      static_cast<qsizetype>(EditionAt(view.edition).name.size()));
  entry.before = result_.before;
  entry.sent = write.written;
  entry.result = ResultName(outcome);
  const QString problem = history_->Append(entry);
  if (!problem.isEmpty()) result_.historyProblem = problem;
}

void TransferJob::finish(Outcome outcome, const TransferResult& transfer, bool duringRead) {
  result_.outcome = outcome;
  result_.transfer = transfer;
  result_.duringRead = duringRead;
  emit finished(result_);
}

}  // namespace pemaro
