// One technician's action on one radio, as a short sequence of transfers on one runner: a read;
// or a write, with a backup read before it and a verifying read after it when asked. The job
// carries out what its machine decides (which transfer next, which entries to keep) on the
// runner, the history and the blocks known per port. Every successful read and every write that
// reached the wire goes into the history before the job reports its result, so nothing is
// confirmed to the user that is not on disk.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <vector>

#include "history.h"
#include "job_machine.h"
#include "transfer_runner.h"

namespace pemaro {

struct JobTarget {
  PortTarget port;  // number (0 for a device by path) and device
  QString name;     // "COM3", or the device path
  int unit = 0;     // the bench loop's number for this radio, kept on its entries; 0 outside it
  QString run;      // the bench loop's run, kept on its entries; empty outside it
};

// How the job ended: the machine's verdict, and what the history made of it.
struct JobResult : JobVerdict {
  std::optional<BandBlock> before;                    // write: the block it replaced, when known
  BeforeSource beforeSource = BeforeSource::Unknown;  // write: where `before` came from
  qint64 beforeId = 0;                                // the history entry `before` comes from; 0 when none was kept
  QString historyProblem;                             // why the history could not be kept, if it could not
  bool writeNotKept = false;                          // the write went out and its entry could not be kept
};

// The block a radio is known to hold, by target name: what a read found, or what a write that
// took left there. A write whose fate is unknown forgets it. It is the next write's "before".
struct KnownBlock {
  BandBlock block{};
  qint64 entryId = 0;  // the history entry that shows it; 0 when none was kept
};
using KnownBlocks = std::map<QString, KnownBlock>;

class TransferJob : public QObject {
  Q_OBJECT
 public:
  // history may be null (nothing is kept). The runner, history and known blocks must outlive the job.
  TransferJob(TransferRunner& runner, History* history, KnownBlocks& known, JobTarget target,
              QObject* parent = nullptr);

  void start(const TransferRequest& request, const JobOptions& options = {});
  void answer(Answer answer) { runner_.answer(answer); }
  // Ends the job: the transfer under way is closed and no further one starts.
  void close() { run(machine_.close()); }

 signals:
  // What the transfer under way reports (TransferRunner), passed on.
  void underWay(pemaro::Direction direction);
  void progressed(double fraction);
  void questionAsked(pemaro::Question question, const pemaro::TransferFailure& failure);
  void finished(const pemaro::JobResult& result);
  // What the job is doing now: the exchange's phase within its stage (the backup before a write,
  // the read-back after it), and the counted failures since the last question.
  void stepChanged(pemaro::JobStage stage, pemaro::Phase phase, int failures);

 private:
  // Queues the actions and carries them out in order; a keep holds back the ones behind it until
  // its entry is on disk (or known not to be).
  void run(JobActions actions);
  void resume();
  // Carries out one action; a keep's answer comes back as more actions, once the entry is kept.
  JobActions perform(const JobAction& next);
  // The entries are appended on the transfer thread, so that this thread never waits for the
  // disk (nor for the adapter's description), together, with one sync; each one's `kept`
  // follows here, in order, with its id, 0 when it was not kept, and why not.
  struct Keeping {
    HistoryEntry entry;
    std::function<void(qint64 id)> kept;
  };
  void keep(std::vector<Keeping> entries);
  // A read's entry to keep, and what its id is for.
  Keeping keepingRead(const job::KeepRead& read);
  // Sets the write's entry aside on the transfer thread before its read-back starts (History::hold),
  // unless it was set aside already, as its packet went out.
  void hold(HistoryEntry entry);
  HistoryEntry writeEntry(const Bytes& sent, WriteRecord record,
                          const std::optional<BandBlock>& readBack = std::nullopt) const;
  void finish(const JobVerdict& verdict);
  // The write's last-known before turned out stale as its packet went out: it is unknown now,
  // and so is the block the radio holds.
  void dropStaleBefore();

  TransferRunner& runner_;
  History* history_;
  KnownBlocks& known_;
  JobTarget target_;
  JobMachine machine_;
  TransferRequest request_;
  qint64 writeEntryId_ = 0;  // the history entry of the write last kept
  // The write's entry set aside from just before its packet goes out until its own entry is on
  // disk. Owned by the write, which the job and the work it gives the transfer thread share (that
  // work may outlive the job); touched on the transfer thread only, once the write has started.
  struct HeldWrite {
    std::future<std::unique_ptr<HeldEntry>> preparing;  // set aside while the handshake runs
    std::unique_ptr<HeldEntry> entry;                   // set aside; in force once armed
    bool armed = false;
  };
  std::shared_ptr<HeldWrite> heldWrite_ = std::make_shared<HeldWrite>();
  // Set on the transfer thread just before the write packet goes out when the history shows the
  // radio may have changed since its last-known block was seen; read here once the write ends.
  std::shared_ptr<std::atomic<bool>> beforeStale_ = std::make_shared<std::atomic<bool>>(false);
  std::deque<JobAction> pending_;
  bool keeping_ = false;           // an entry is on its way to the disk
  bool severalTransfers_ = false;  // a write with a read before or after it, on one port
  bool portMayBeHeld_ = false;     // a transfer was told to hold its port open after it
  JobResult result_;
  // The adapter's description for the history, asked of the system on the transfer thread just
  // after the first transfer has started (its wire goes on meanwhile), not before it; touched on
  // the transfer thread only. Null when no read is kept.
  std::shared_ptr<std::optional<std::string>> adapter_;
};

// The block the write's read-back found in the radio, when it read one: what the radio holds now.
inline std::optional<BandBlock> readBackBlock(const JobResult& result) {
  if (!isReadBack(result.stage) || result.transfer.outcome != Outcome::Ok || result.readBacksDisagree)
    return std::nullopt;
  return result.transfer.block;
}

}  // namespace pemaro

Q_DECLARE_METATYPE(pemaro::JobResult)
