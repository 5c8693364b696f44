// One technician's action on one radio as a short sequence of transfers: a read; or a write,
// with a backup (two reads that must agree) before it and a verifying read after it when asked. Like the transfer
// machine, events in and actions out: its host (the transfer job, a test) starts the transfers,
// keeps the history entries and says whether they were kept; the machine decides which stage
// comes next, what is kept and how the job ends. No I/O, no clock.
//
// Every successful read and every write that reached the wire is kept before the job finishes,
// so nothing is confirmed to the user that is not on disk.
#pragma once

#include <variant>
#include <vector>

#include "transfer_machine.h"

namespace pemaro {

struct JobOptions {
  bool backupBeforeWrite = false;  // read the block first, in a transfer of its own
  bool verifyAfterWrite = false;   // read the block back and compare it with the block asked for, also
                                   // after a write that went out and was given up (refused, unanswered)
  bool needsBackupKept = false;    // the write starts only once its backup read is in the history
};

// Backup reads the block the write will replace and BackupAgain reads it once more: the protocol
// has no checksum, so only two reads that agree byte for byte show a block the radio holds, and
// only that block is kept as the write's "before" (the one a restore writes back). Verify reads
// the block back after the write; VerifyAgain reads it once more when the first read-back differs
// from what was asked for, since a line that garbled one reply looks the same as a radio that did
// not take the write.
enum class JobStage { Read, Backup, BackupAgain, Write, Verify, VerifyAgain };
inline bool isReadBack(JobStage stage) { return stage == JobStage::Verify || stage == JobStage::VerifyAgain; }

// What the history says became of a write.
enum class WriteRecord {
  Ok,            // read back: the radio holds the block asked for
  Acknowledged,  // the radio acknowledged it, and it was not read back
  Refused,       // the radio said no
  Unverified,    // it went out, and the radio's block is not the one asked for or is unknown
  Cancelled,     // it never went out: the user gave up first
  Failed,        // it never went out: the port could not be opened
};
WriteRecord writeRecordOf(Outcome outcome, WriteFate fate);

// The edition a write leaves the radio at, if the radio takes it. Read back and found holding
// the write, the radio's block is what it holds. Otherwise: the asked block's edition when the
// packet carries both bands' limits (or nothing went out). A radio that takes the VHF limits
// only keeps its own UHF limits, so its edition follows from what it held before with the sent
// bytes in place; nothing when that is not known, or is no edition exactly.
std::optional<Edition> writtenEdition(const BandBlock& asked, const Bytes& sent, const std::optional<BandBlock>& before,
                                      const std::optional<BandBlock>& readBack = std::nullopt);

// How the job ended, as far as the machine decides it.
struct JobVerdict {
  // Unverified: the write went out and the radio's block is not the one asked for, or could not
  // be read back.
  Outcome outcome = Outcome::Closed;
  bool duringRead = false;     // the failure came from a read (the backup, the verification)
  bool backupNotKept = false;  // the write did not start: its backup is not in the history
  // The write did not start: the two reads before it found two different blocks, so the line
  // changes what the radio sends and neither block is known to be the radio's. Nothing is kept.
  bool backupsDisagree = false;
  TransferResult transfer;                   // the last transfer's own result
  WriteFate writeFate = WriteFate::NotSent;  // write: what became of the write packet itself
  Bytes written;                             // write: the data bytes of the write packet, if it went out
  std::vector<int> differing;                // Unverified: addresses not holding what was asked for
  // Unverified: the two read-backs differed from the block asked for and from each other, so
  // what the radio holds is unknown.
  bool readBacksDisagree = false;
  JobStage stage = JobStage::Read;  // the transfer that ended the job; its failure is transfer.failure
};

// What the host does, in the order given.
namespace job {
struct StartTransfer {  // report with OnTransferFinished
  JobStage stage = JobStage::Read;
  TransferRequest request;
};
struct CloseTransfer {};  // the user closes: the transfer under way ends at once
struct KeepRead {         // a read entry; the radio holds this block now. Answer with OnKept
  BandBlock block{};
  bool backup = false;  // the block the write about to start replaces
};
struct KeepWrite {  // a write entry. Answer with OnKept
  Bytes sent;
  WriteRecord record = WriteRecord::Ok;
  // The block the read-back found, when it bears the write out: the radio's edition is its own.
  std::optional<BandBlock> readBack;
  // What the echo said about the write transfer's failure; Unknown when it ended well.
  LineCase line = LineCase::Unknown;
};
// A write entry to keep should the job never end (the process killed during the read-back): the
// read-back's verdict comes with the KeepWrite that replaces it. Nothing to answer.
struct HoldWrite {
  Bytes sent;
  WriteRecord record = WriteRecord::Unverified;
};
struct WriteTook {  // the radio took the write: its known block holds these bytes from 0xF80 on now
  Bytes written;
};
struct ForgetBlock {};  // what the radio's block is now is unknown
struct Finish {         // the job is over; no event does anything after this
  JobVerdict verdict;
};
}  // namespace job

using JobAction = std::variant<job::StartTransfer, job::CloseTransfer, job::KeepRead, job::KeepWrite, job::HoldWrite,
                               job::WriteTook, job::ForgetBlock, job::Finish>;
using JobActions = std::vector<JobAction>;

class JobMachine {
 public:
  JobActions start(const TransferRequest& request, const JobOptions& options);
  JobActions onTransferFinished(const TransferResult& result);
  // The answer to a keep: whether the entry is on disk (also true when no history is kept at all).
  JobActions onKept(bool kept);
  // The user closes the job: the transfer under way is closed and no further one starts.
  JobActions close();

  JobStage stage() const { return stage_; }
  bool finished() const { return finished_; }

 private:
  void startStage(JobActions& out, JobStage stage);
  // After a write: what the radio's block is now, if known.
  void learnFromWrite(JobActions& out, const TransferResult& write, bool took);
  void finish(JobActions& out, Outcome outcome, const TransferResult& transfer, bool duringRead);

  TransferRequest request_;
  JobOptions options_;
  JobStage stage_ = JobStage::Read;
  bool closing_ = false;
  bool finished_ = true;
  bool awaitingBackupKept_ = false;
  TransferResult backup_;      // the backup read: the first while the second runs, then while its entry is kept
  TransferResult write_;       // the write, while its verification runs
  BandBlock firstReadBack_{};  // VerifyAgain: what the first read-back found
  JobVerdict verdict_;
};

}  // namespace pemaro
