#include "transfer_job.h"

#include <QPointer>
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "band_codec.h"
#include "port_prober.h"

namespace pemaro {

namespace {

// On the transfer thread, once per job: a few reads of the device's own sysfs entry.
void describeOnce(std::optional<std::string>& adapter, const std::string& device) {
  if (!adapter) adapter = describeAdapter(device);
}

}  // namespace

TransferJob::TransferJob(TransferRunner& runner, History* history, KnownBlocks& known, JobTarget target,
                         QObject* parent)
    : QObject(parent), runner_(runner), history_(history), known_(known), target_(std::move(target)) {
  qRegisterMetaType<pemaro::JobResult>();
  connect(&runner_, &TransferRunner::underWay, this, &TransferJob::underWay);
  connect(&runner_, &TransferRunner::progressed, this, &TransferJob::progressed);
  connect(&runner_, &TransferRunner::questionAsked, this, &TransferJob::questionAsked);
  connect(&runner_, &TransferRunner::finished, this, [this](const TransferResult& result) {
    dropStaleBefore();
    run(machine_.onTransferFinished(result));
  });
  connect(&runner_, &TransferRunner::stepChanged, this,
          [this](Phase phase, int failures) { emit stepChanged(machine_.stage(), phase, failures); });
}

void TransferJob::start(const TransferRequest& request, const JobOptions& options) {
  request_ = request;
  result_ = {};
  writeEntryId_ = 0;
  heldWrite_ = std::make_shared<HeldWrite>();  // one left unreleased stays with its file
  beforeStale_ = std::make_shared<std::atomic<bool>>(false);
  // Only a read is kept with its adapter.
  const bool reads = request.direction == Direction::Read || options.backupBeforeWrite || options.verifyAfterWrite;
  // A write with a read before or after it keeps the port open from one transfer to the next.
  severalTransfers_ = request.direction == Direction::Write && (options.backupBeforeWrite || options.verifyAfterWrite);
  adapter_ = reads && history_ ? std::make_shared<std::optional<std::string>>() : nullptr;
  if (request.direction == Direction::Write) {
    if (const auto known = known_.find(target_.name); known != known_.end()) {
      result_.before = known->second.block;
      result_.beforeSource = BeforeSource::LastKnown;
      result_.beforeId = known->second.entryId;
    }
  }
  run(machine_.start(request, options));
  // Queued behind the first transfer's start: the lookup runs while the radio answers.
  if (adapter_) runner_.post([adapter = adapter_, device = target_.port.device] { describeOnce(*adapter, device); });
}

void TransferJob::run(JobActions actions) {
  pending_.insert(pending_.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
  resume();
}

void TransferJob::resume() {
  while (!keeping_ && !pending_.empty()) {
    const JobAction next = std::move(pending_.front());
    pending_.pop_front();
    JobActions more = perform(next);
    pending_.insert(pending_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
}

JobActions TransferJob::perform(const JobAction& next) {
  return std::visit(
      [this](const auto& a) -> JobActions {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, job::StartTransfer>) {
          TransferRunner::BeforeWritePacket beforeWritePacket;
          if (a.stage == JobStage::Write && history_) {
            // Should the program be killed before the write's own entry is on disk, the entry set
            // aside is kept by the next program, as unverified: the radio may have changed. It is
            // written while the handshake runs, for the packet a radio taking both bands gets, and
            // put in force just before the packet goes out.
            const Bytes foreseen(request_.block.begin(),
                                 request_.block.begin() + bytesTaken(kFormatCodeBothBands, request_.withEditionMark));
            HistoryEntry entry = writeEntry(foreseen, WriteRecord::Unverified);
            // On a thread of its own: the sync of a file per port, made on the port's own thread,
            // would hold up its exchange, and a few threads taking turns would hold up the ports.
            heldWrite_->preparing =
                std::async(std::launch::async, [history = history_, entry] { return history->prepareHold(entry); });
            // A block last known from this program's own read or write stands as the write's
            // before only while nobody has written to the radio since: checked here, with the port
            // open, from the history's end (any program's entries go there).
            const bool lastKnown = result_.beforeSource == BeforeSource::LastKnown;
            beforeWritePacket = [entry, foreseen, asked = request_.block, before = result_.before, held = heldWrite_,
                                 history = history_, lastKnown, stale = beforeStale_,
                                 device = entry.device](const Bytes& data) mutable {
              if (held->preparing.valid()) held->entry = held->preparing.get();
              std::optional<HistoryEntry> changed;
              bool differs = data != foreseen;
              if (lastKnown && history->touchedSince(entry.beforeId, entry.port, device)) {
                stale->store(true);
                before.reset();
                entry.before.reset();
                entry.beforeSource = BeforeSource::Unknown;
                entry.beforeId = 0;
                differs = true;
              }
              if (differs) {
                entry.sent = data;
                entry.edition = writtenEditionName(asked, data, before);
                changed = entry;
              }
              if (!held->armed && held->entry) held->armed = held->entry->arm(changed);
            };
          }
          // The read-back ends the usual run: its port is closed at once, before the result.
          const bool holdPort = severalTransfers_ && !isReadBack(a.stage);
          portMayBeHeld_ = portMayBeHeld_ || holdPort;
          runner_.start(a.request, target_.port, std::move(beforeWritePacket), holdPort);
        } else if constexpr (std::is_same_v<A, job::CloseTransfer>) {
          runner_.close();
        } else if constexpr (std::is_same_v<A, job::KeepRead>) {
          std::vector<Keeping> one;
          one.push_back(keepingRead(a));
          keep(std::move(one));
        } else if constexpr (std::is_same_v<A, job::KeepWrite>) {
          writeEntryId_ = 0;
          HistoryEntry entry = writeEntry(a.sent, a.record, a.readBack);
          entry.line = QString::fromLatin1(lineCaseName(a.line));
          std::vector<Keeping> entries;
          entries.push_back({std::move(entry), [this](qint64 id) {
                               writeEntryId_ = id;
                               if (id == 0 && history_) result_.writeNotKept = true;
                               run(machine_.onKept(id != 0 || !history_));
                             }});
          // The read-back's entry, ready with it, goes with it: one sync for both.
          if (!pending_.empty() && std::holds_alternative<job::KeepRead>(pending_.front())) {
            const job::KeepRead readBack = std::get<job::KeepRead>(pending_.front());
            pending_.pop_front();
            entries.push_back(keepingRead(readBack));
          }
          keep(std::move(entries));
        } else if constexpr (std::is_same_v<A, job::HoldWrite>) {
          hold(writeEntry(a.sent, a.record));
        } else if constexpr (std::is_same_v<A, job::WriteTook>) {
          // Taken over a block nobody read, the whole block is still unknown.
          if (const auto known = known_.find(target_.name); known != known_.end()) {
            std::copy(a.written.begin(), a.written.end(), known->second.block.begin());
            known->second.entryId = writeEntryId_;
          }
        } else if constexpr (std::is_same_v<A, job::ForgetBlock>) {
          known_.erase(target_.name);
        } else if constexpr (std::is_same_v<A, job::Finish>) {
          finish(a.verdict);
        }
        return {};
      },
      next);
}

HistoryEntry TransferJob::writeEntry(const Bytes& sent, WriteRecord record,
                                     const std::optional<BandBlock>& readBack) const {
  HistoryEntry entry;
  entry.kind = EntryKind::Write;
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  entry.edition = writtenEditionName(request_.block, sent, result_.before, readBack);
  entry.before = result_.before;
  entry.beforeSource = result_.beforeSource;
  entry.beforeId = result_.beforeId;
  entry.sent = sent;
  entry.result = record;
  entry.unit = target_.unit;
  entry.run = target_.run;
  return entry;
}

void TransferJob::hold(HistoryEntry entry) {
  if (!history_) return;
  keeping_ = true;
  runner_.post([history = history_, entry = std::move(entry), runner = &runner_, job = QPointer<TransferJob>(this),
                held = heldWrite_] {
    // Stays empty when it cannot be set aside: the read-back goes on, as it would without a history.
    if (!held->armed) {
      held->entry = history->hold(entry);
      held->armed = held->entry != nullptr;
    }
    QMetaObject::invokeMethod(
        runner,
        [job] {
          if (!job) return;  // dropped unreleased: the next program keeps it
          job->keeping_ = false;
          job->resume();
        },
        Qt::QueuedConnection);
  });
}

TransferJob::Keeping TransferJob::keepingRead(const job::KeepRead& a) {
  known_[target_.name] = {a.block, 0};
  HistoryEntry entry;
  entry.kind = EntryKind::Read;
  entry.port = target_.port.number > 0 ? target_.name : QString();
  entry.device = QString::fromStdString(target_.port.device);
  entry.block = a.block;
  entry.unit = target_.unit;
  entry.run = target_.run;
  return {std::move(entry), [this, a](qint64 id) {
            if (const auto known = known_.find(target_.name); known != known_.end() && known->second.block == a.block) {
              known->second.entryId = id;
            }
            if (a.backup) {
              // The block this write replaces, read just now; its entry is on disk (append syncs)
              // before the write begins.
              result_.before = a.block;
              result_.beforeSource = BeforeSource::Backup;
              result_.beforeId = id;
            }
            run(machine_.onKept(id != 0 || !history_));
          }};
}

void TransferJob::keep(std::vector<Keeping> entries) {
  if (!history_) {
    keeping_ = true;  // each answer in order, before what follows them is carried out
    for (Keeping& keeping : entries) keeping.kept(0);
    keeping_ = false;
    resume();
    return;
  }
  keeping_ = true;
  // A write entry replaces the one set aside for it, once it is on disk itself.
  const bool writes =
      std::any_of(entries.begin(), entries.end(), [](const Keeping& k) { return k.entry.kind == EntryKind::Write; });
  std::shared_ptr<HeldWrite> held = writes ? heldWrite_ : nullptr;
  std::vector<HistoryEntry> lines;
  std::vector<std::function<void(qint64 id)>> kept;
  for (Keeping& keeping : entries) {
    lines.push_back(std::move(keeping.entry));
    kept.push_back(std::move(keeping.kept));
  }
  // The answer comes back by way of the runner, which lives on this thread and outlives the
  // work it is given; the job itself may be gone by then, which only this thread can tell.
  runner_.post([history = history_, lines = std::move(lines), adapter = adapter_, runner = &runner_,
                job = QPointer<TransferJob>(this), kept = std::move(kept), held = std::move(held)]() mutable {
    // Only a read is kept with its adapter.
    for (HistoryEntry& entry : lines) {
      if (entry.kind == EntryKind::Read && adapter) {
        describeOnce(*adapter, entry.device.toStdString());
        entry.adapter = QString::fromStdString(**adapter);
      }
    }
    HeldEntry* const replaces = held && held->armed ? held->entry.get() : nullptr;
    const QString problem = history->append(lines, replaces);
    std::vector<qint64> ids;
    for (const HistoryEntry& entry : lines) ids.push_back(problem.isEmpty() ? entry.id : 0);
    if (problem.isEmpty() && replaces) {
      replaces->release();
      held->entry.reset();
      held->armed = false;
    }
    QMetaObject::invokeMethod(
        runner,
        [job, problem, ids = std::move(ids), kept = std::move(kept)] {
          if (!job) return;
          if (!problem.isEmpty()) job->result_.historyProblem = problem;
          // Each in order, before what follows them is carried out.
          for (std::size_t i = 0; i < kept.size(); ++i) kept[i](ids[i]);
          job->keeping_ = false;
          job->resume();
        },
        Qt::QueuedConnection);
  });
}

void TransferJob::dropStaleBefore() {
  if (!beforeStale_->exchange(false)) return;
  result_.before.reset();
  result_.beforeSource = BeforeSource::Unknown;
  result_.beforeId = 0;
  known_.erase(target_.name);
}

void TransferJob::finish(const JobVerdict& verdict) {
  static_cast<JobVerdict&>(result_) = verdict;
  if (!std::exchange(portMayBeHeld_, false)) {
    emit finished(result_);
    return;
  }
  // Whoever gets the result may open the port at once: it is let go first.
  runner_.releasePort([job = QPointer<TransferJob>(this)] {
    if (job) emit job->finished(job->result_);
  });
}

}  // namespace pemaro
