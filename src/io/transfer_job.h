// One technician's action on one radio, as a short sequence of transfers on one runner: a read;
// or a write, with a backup read before it and a verifying read after it when asked. Every
// successful read and every write that reached the wire goes into the history before the job
// reports its result, so nothing is confirmed to the user that is not on disk.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <future>
#include <map>
#include <optional>
#include <vector>

#include "history.h"
#include "transfer_runner.h"

namespace pemaro {

struct JobTarget {
  PortTarget port;  // number (0 for a device by path) and device
  QString name;     // "COM3", or the device path
};

struct JobOptions {
  bool backupBeforeWrite = false;  // read the block first, in a transfer of its own
  bool verifyAfterWrite = false;   // read the block back and compare it with the block asked for
  bool needsBackupKept = false;    // the write starts only once its backup read is in the history
};

struct JobResult {
  Outcome outcome = Outcome::Closed;  // Unverified: the write did not read back as sent
  bool duringRead = false;            // the failure came from a read (the backup, the verification)
  TransferResult transfer;            // the last transfer's own result
  std::optional<BandBlock> before;    // write: the block it replaced, when known
  Bytes written;                      // write: the data bytes of the write packet, if it went out
  std::vector<int> differing;         // Unverified: addresses not holding what was asked for
  QString historyProblem;             // why the history could not be kept, if it could not
  bool backupNotKept = false;         // the write did not start: its backup is not in the history
};

// The block last read from each radio in this run, by target name: a write's "before".
using LastReads = std::map<QString, BandBlock>;

class TransferJob : public QObject {
  Q_OBJECT
 public:
  // history may be null (nothing is kept). The runner, history and lastReads must outlive the job.
  TransferJob(TransferRunner& runner, History* history, LastReads& lastReads, JobTarget target,
              QObject* parent = nullptr);

  void start(const TransferRequest& request, const JobOptions& options = {});
  void answer(Answer answer) { runner_.answer(answer); }
  // Ends the job: the transfer under way is closed and no further one starts.
  void close();

 signals:
  void captionChanged(const QString& caption);
  void progressed(double fraction, const QString& label);
  void questionAsked(const QString& question);
  void finished(const pemaro::JobResult& result);

 private:
  enum class Stage { Read, Backup, Write, Verify };
  void onTransferFinished(const TransferResult& result);
  void startStage(Stage stage);
  void keepRead(const BandBlock& block);
  void keepWrite(const TransferResult& write, Outcome outcome);
  void finish(Outcome outcome, const TransferResult& transfer, bool duringRead);

  TransferRunner& runner_;
  History* history_;
  LastReads& lastReads_;
  JobTarget target_;
  TransferRequest request_;
  JobOptions options_;
  Stage stage_ = Stage::Read;
  bool closing_ = false;
  TransferResult write_;  // the write, while its verification runs
  JobResult result_;
  // The adapter's description for the history: asking the system takes many milliseconds, so it
  // is asked while the transfer runs, not before it.
  std::shared_future<std::string> adapter_;
};

// What to tell the user of an unverified write, naming the addresses that differ.
QString UnverifiedMessage(const std::vector<int>& differing);

}  // namespace pemaro

Q_DECLARE_METATYPE(pemaro::JobResult)
