#include "job_machine.h"

#include <algorithm>

namespace pemaro {

std::optional<Edition> writtenEdition(const BandBlock& asked, const Bytes& sent, const std::optional<BandBlock>& before,
                                      const std::optional<BandBlock>& readBack) {
  if (readBack) return exactEdition(*readBack);
  if (sent.empty() || sent.size() >= kLimitBytes) return exactEdition(asked);
  if (!before) return std::nullopt;
  BandBlock left = *before;
  std::copy_n(sent.begin(), std::min(sent.size(), left.size()), left.begin());
  return exactEdition(left);
}

WriteRecord writeRecordOf(Outcome outcome, WriteFate fate) {
  switch (outcome) {
    case Outcome::Ok: return WriteRecord::Ok;
    case Outcome::Unverified: return WriteRecord::Unverified;
    case Outcome::PortFailure:
    case Outcome::Cancelled:
    case Outcome::Closed: break;
  }
  switch (fate) {
    case WriteFate::Refused: return WriteRecord::Refused;
    case WriteFate::Unknown:
    case WriteFate::Acknowledged: return WriteRecord::Unverified;  // the job ended before it was settled
    case WriteFate::NotSent: break;
  }
  return outcome == Outcome::PortFailure ? WriteRecord::Failed : WriteRecord::Cancelled;
}

JobActions JobMachine::start(const TransferRequest& request, const JobOptions& options) {
  request_ = request;
  options_ = options;
  closing_ = false;
  finished_ = false;
  awaitingBackupKept_ = false;
  verdict_ = {};
  JobActions out;
  if (request.direction == Direction::Read) {
    startStage(out, JobStage::Read);
  } else {
    startStage(out, options.backupBeforeWrite ? JobStage::Backup : JobStage::Write);
  }
  return out;
}

JobActions JobMachine::close() {
  if (finished_) return {};
  closing_ = true;
  return {job::CloseTransfer{}};
}

void JobMachine::startStage(JobActions& out, JobStage stage) {
  stage_ = stage;
  out.push_back(job::StartTransfer{stage, stage == JobStage::Write ? request_ : TransferRequest{Direction::Read}});
}

JobActions JobMachine::onTransferFinished(const TransferResult& result) {
  JobActions out;
  if (finished_ || awaitingBackupKept_) return out;
  const bool ok = result.outcome == Outcome::Ok;
  switch (stage_) {
    case JobStage::Read:
    case JobStage::Backup:
    case JobStage::BackupAgain:
      if (!ok) {
        // Nothing is kept of a failed read, nor of a first backup read the second could not
        // confirm: nothing shows that it is the radio's block, and no write started to need it.
        finish(out, result.outcome, result, true);
        break;
      }
      if (stage_ == JobStage::Read) {
        out.push_back(job::KeepRead{result.block, false});
        finish(out, Outcome::Ok, result, false);
        break;
      }
      if (stage_ == JobStage::Backup) {
        backup_ = result;
        if (closing_) {
          finish(out, Outcome::Closed, result, true);
        } else {
          startStage(out, JobStage::BackupAgain);
        }
        break;
      }
      if (result.block != backup_.block) {
        // Two blocks where the radio holds one: the line changed a reply. Not written through,
        // nor settled by a third read that agrees with one of them, since a line that garbles
        // one read in two may garble the write packet or its read-back too. Neither block is
        // kept: a read entry can be restored, and neither is known to be the radio's.
        verdict_.backupsDisagree = true;
        finish(out, Outcome::Cancelled, result, true);
        break;
      }
      out.push_back(job::KeepRead{result.block, true});
      // The write waits until its backup's entry is on disk, or known not to be.
      backup_ = result;
      awaitingBackupKept_ = true;
      break;
    case JobStage::Write:
      verdict_.written = result.written;
      verdict_.writeFate = result.writeFate;
      // A write that went out and was given up is read back too: what the radio holds settles
      // it. That includes a refusal, since a stray byte where a slow radio's acknowledge belongs
      // looks the same; not a write whose cable is gone.
      if (options_.verifyAfterWrite && !closing_ &&
          (ok ||
           (result.outcome == Outcome::Cancelled && result.writeFate != WriteFate::NotSent && !result.portLost))) {
        write_ = result;
        out.push_back(job::HoldWrite{result.written, writeRecordOf(Outcome::Unverified, result.writeFate)});
        startStage(out, JobStage::Verify);
        break;
      }
      if (ok && options_.verifyAfterWrite) {  // closed before the block could be read back
        out.push_back(job::KeepWrite{result.written, writeRecordOf(Outcome::Unverified, result.writeFate), std::nullopt,
                                     lineCase(result.failure)});
        learnFromWrite(out, result, false);
        finish(out, Outcome::Closed, result, false);
        break;
      }
      if (!result.written.empty()) {
        // Not read back: the radio's acknowledge is all that is known.
        out.push_back(job::KeepWrite{result.written,
                                     ok ? WriteRecord::Acknowledged : writeRecordOf(result.outcome, result.writeFate),
                                     std::nullopt, lineCase(result.failure)});
      }
      learnFromWrite(out, result, ok);
      finish(out, result.outcome, result, false);
      break;
    case JobStage::Verify:
    case JobStage::VerifyAgain: {
      verdict_.differing.clear();  // only a read-back that read says what differs
      if (ok) {
        const std::uint8_t formatCode = result.formatCode.value_or(kFormatCodeBothBands);
        verdict_.differing = differingAddresses(request_, formatCode, result.block);
      }
      const bool secondRead = stage_ == JobStage::VerifyAgain;
      if (ok && !verdict_.differing.empty() && !secondRead) {
        // Not yet "did not take": one garbled reply reads the same. Nothing is kept of it.
        firstReadBack_ = result.block;
        if (!closing_) {
          startStage(out, JobStage::VerifyAgain);
          break;
        }
        verdict_.differing.clear();
        out.push_back(job::KeepWrite{write_.written, writeRecordOf(Outcome::Unverified, write_.writeFate), std::nullopt,
                                     lineCase(write_.failure)});
        learnFromWrite(out, write_, false);
        finish(out, Outcome::Closed, result, false);
        break;
      }
      if (ok && !verdict_.differing.empty() && secondRead && result.block != firstReadBack_) {
        // Two read-backs, neither the block asked for nor each other: the line, not the radio,
        // is what they show. The radio was not seen to hold either block.
        verdict_.differing.clear();
        verdict_.readBacksDisagree = true;
        out.push_back(job::KeepWrite{write_.written, writeRecordOf(Outcome::Unverified, write_.writeFate), std::nullopt,
                                     lineCase(write_.failure)});
        learnFromWrite(out, write_, false);
        finish(out, Outcome::Unverified, result, false);
        break;
      }
      const Outcome outcome = ok && verdict_.differing.empty() ? Outcome::Ok : Outcome::Unverified;
      // The write came first, so it is kept first.
      out.push_back(job::KeepWrite{write_.written, writeRecordOf(outcome, write_.writeFate),
                                   outcome == Outcome::Ok ? std::optional(result.block) : std::nullopt,
                                   outcome == Outcome::Ok ? LineCase::Unknown : lineCase(write_.failure)});
      if (ok) {
        out.push_back(job::KeepRead{result.block, false});  // what the radio holds now, whatever the write did
        finish(out, outcome, result, false);
        break;
      }
      learnFromWrite(out, write_, false);
      // A verification that could not read is reported as what stopped it; the write stays unverified.
      finish(out, result.outcome == Outcome::Closed ? Outcome::Closed : Outcome::Unverified, result, true);
      break;
    }
  }
  return out;
}

JobActions JobMachine::onKept(bool kept) {
  JobActions out;
  if (!awaitingBackupKept_) return out;  // only the backup's entry holds anything up
  awaitingBackupKept_ = false;
  if (closing_) {
    finish(out, Outcome::Closed, backup_, true);
  } else if (options_.needsBackupKept && !kept) {
    verdict_.backupNotKept = true;
    finish(out, Outcome::Cancelled, backup_, false);
  } else {
    startStage(out, JobStage::Write);
  }
  return out;
}

void JobMachine::learnFromWrite(JobActions& out, const TransferResult& write, bool took) {
  if (write.writeFate == WriteFate::NotSent) return;  // the radio was not touched
  if (took) {
    out.push_back(job::WriteTook{write.written});
  } else {
    out.push_back(job::ForgetBlock{});  // refused or unknown: what the whole block is now is unknown
  }
}

void JobMachine::finish(JobActions& out, Outcome outcome, const TransferResult& transfer, bool duringRead) {
  verdict_.outcome = outcome;
  verdict_.transfer = transfer;
  verdict_.duringRead = duringRead;
  verdict_.stage = stage_;
  finished_ = true;
  out.push_back(job::Finish{verdict_});
}

}  // namespace pemaro
