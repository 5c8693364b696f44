// The technician's history: every successful read and every write that reached the wire, one
// JSON object per line in $XDG_STATE_HOME/PemaroSetBand/history.jsonl. The file is only ever
// appended to; each entry is on disk (flushed and synced) before append returns. The
// service-mode word is never part of an entry. Its newest entries are read from its end, so that
// a listing costs no more than its last pages however long the history has grown; a damaged
// line (not a whole entry, an id out of range, a key given twice, longer than 64 KiB) costs only
// itself, and a file that is not a regular file is neither read nor appended to. Damage is never
// repaired by rewriting: the file stays as it is.
//
// The file may have been edited by hand, so an entry can be damaged and still be listed: a write
// whose "before" is no band block, or an id that more than one line holds. Such an entry says
// so in `damage`, and nothing is written back or exported from it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "job_machine.h"
#include "radio_image.h"
#include "transfer_machine.h"

class QFile;

namespace pemaro {

class HeldEntry;

// The folder beside the history where a write's entry is set aside before its packet goes out.
inline const QString kHeldFolder = QStringLiteral("held");
class StateFolder;
class StateLock;

// What an entry records: a read of the band block, or a write that reached the wire.
enum class EntryKind { Read, Write };

// Where a write's "before" came from: a read just before it ("backup"), or the block last known
// on that port ("last-known"); Unknown when the write has no before.
enum class BeforeSource { Unknown, Backup, LastKnown };

struct HistoryEntry {
  qint64 id = 0;   // rises by one per entry; given by append
  QDateTime time;  // UTC; given by append when not set
  EntryKind kind = EntryKind::Read;
  QString port;  // "COM3"; empty for a device given by path
  QString device;
  QString adapter;                                    // read: the adapter's description and serial number, where known
  std::optional<BandBlock> block;                     // read: the band block 0xF80..0xF8F
  QString edition;                                    // write: the edition the block is exactly; empty (null) for none
  std::optional<BandBlock> before;                    // write: the block the radio held before it, if known
  BeforeSource beforeSource = BeforeSource::Unknown;  // write
  qint64 beforeId = 0;                                // write: the entry `before` comes from; 0 when none
  Bytes sent;                                         // write: the data bytes of the write packet
  std::optional<WriteRecord> result;                  // write: what became of it; nothing for a read
  // write: which end of the line a failed transfer pointed at ("no-echo", "echo-only",
  // "echo-changed"); empty, and left out of the file, when the echo said nothing.
  QString line;
  // The bench loop (write --each): the radio's number in its run, and the run's start time
  // (UTC, ISO 8601) that ties a run's entries together; 0 and empty, and left out of the file,
  // for every other transfer.
  int unit = 0;
  QString run;
  // What a line edited by hand names for these when it is none of the program's values: listed
  // and passed on as it stands. A before source of that kind is damage; a result is not.
  QString otherBeforeSource;
  QString otherResult;
  // Why the entry cannot be relied on, in words for a list ("its \"before\" is no band block");
  // empty when nothing is wrong with it.
  QString damage;
};

// The PemaroSetBand folder in stateHome() (user_folders.h): $XDG_STATE_HOME/PemaroSetBand, or
// ~/.local/state/PemaroSetBand when the variable is unset, empty or not an absolute path.
QString stateDirectory();
QString historyPath();

class History {
 public:
  explicit History(QString path = historyPath());

  const QString& path() const { return path_; }

  // Appends the entry under the next id (and the current time, when the entry has none). Returns
  // an empty text when the entry is on disk, else why it could not be kept.
  QString append(HistoryEntry& entry);
  // The same for the entry that replaces a held one: where it goes is noted beside the held
  // entry first, so that a program killed between the append and the release is not listed
  // twice.
  QString append(HistoryEntry& entry, HeldEntry* replaces);
  // The same for entries ready together (a write's and its read-back's), in this order: one
  // write and one sync for them all, and either all of them are kept or none.
  QString append(std::vector<HistoryEntry>& entries, HeldEntry* replaces);

  // How many appends (of this history and its copies) wait for the one on its way to the disk:
  // they go together in the next, with one sync.
  std::size_t appendsWaiting() const;

  // Sets a write entry aside beside the history (in "held"), from just before its packet goes out
  // until its own entry is kept: should the process die before the entry that replaces it is
  // appended, the next program to keep an entry, or to list the history, appends this one in its
  // stead. Null when it cannot be set aside; the
  // write goes on without it.
  std::unique_ptr<HeldEntry> hold(const HistoryEntry& entry) const;
  // The same in two steps, so that the disk's wait comes before the moment it must be in force:
  // set aside but not yet in force (a program that dies now leaves nothing to keep), until
  // HeldEntry::arm, which costs no wait for the disk.
  std::unique_ptr<HeldEntry> prepareHold(const HistoryEntry& entry) const;
  // Appends the entries held by programs that are gone (never one whose program still runs).
  // Empty when there were none or they are on disk now, else why not: one refused (a link, not
  // a regular file, another user's, or its marker so) is left where it is, and named. A held
  // file is trusted in nothing: it must be one whole write entry as a line of the history must
  // be; it goes in as "unverified" (whatever result it names) under the next id (whatever id it
  // names). Any other stays where it is, and is told by takeHeldWarnings.
  QString keepOrphans() const;
  // The held files passed over since the last call, as warnings naming the file and why; each is
  // told once in the life of this history (and of its copies). An entry that another program
  // still holds is passed over untold.
  QStringList takeHeldWarnings() const;

  // Whether entries can be kept: the directory can be made, the file opened for append, its disk
  // has room, and a write's entry can be set aside in "held". Writes nothing into the file (it
  // is created, empty, when missing). Empty when they can, else why not, naming the path.
  QString checkWritable() const;

  struct Contents {
    std::vector<HistoryEntry> entries;  // in file order, oldest first; an id held twice is damage
    // One per damaged line, which is skipped, and per id held twice; past the first few, one
    // that counts the rest.
    QStringList warnings;
  };
  // Every entry. A missing file is an empty history; a file that is not a regular file (a FIFO,
  // a device, a directory, a link to one) is not opened, and the one warning says so.
  Contents read() const;

  // Entries read from the file's end: only as much of the file as they take is read.
  struct Page {
    std::vector<HistoryEntry> entries;  // newest first
    QStringList warnings;               // per damaged line met (see untoldDamage), or why the file was not read
    bool more = false;                  // older entries (of the port asked for) are left
    bool unreadable = false;            // the file is there and could not be read at all
  };
  // The newest `count` entries (every one for 0); with `port` ("COM3"), only that port's.
  // The damaged lines past the first few are counted in one more warning.
  Page newest(std::size_t count, const QString& port = {}) const;

  // The entry with this id. Every line is looked at, since a hand edit may have put the id on
  // any of them, but only a line that may hold the id is taken apart. When more than one line
  // holds it, the first is given, damaged: which one is meant cannot be told. `warnings` gets
  // the damaged lines that may have held it (past the first few, one warning that counts the
  // rest) and why the file could not be read.
  std::optional<HistoryEntry> find(qint64 id, QStringList& warnings) const;

  // Whether the radio on `device` (or on `port`, "COM3") may have been changed since the entry
  // `since`: an entry for it came after that one, another program holds a write to it aside (its
  // packet has gone out, its entry is not in yet), or `since` is not there to tell (0, the file
  // unreadable, replaced). Reads back from the file's end only as far as `since`.
  bool touchedSince(qint64 since, const QString& port, const QString& device) const;

 private:
  // Opens the file for appending, making its folder first; empty when it is open, else why not.
  QString openForAppend(QFile& file, std::unique_ptr<StateFolder>& folder) const;
  // Appends the entries (after those held by programs that are gone), each under the next id;
  // a held entry refused is left where it is, and why goes to `refused`. Returns once they are
  // on disk, with the entries of any other thread that appended at the same time (one sync).
  QString write(std::vector<HistoryEntry>& entries, HeldEntry* replaces = nullptr,
                QStringList* refused = nullptr) const;
  struct Commits;
  struct CommitRequest;
  // The one write for a group of callers (Commits), under the file's lock.
  QString writeGroup(const std::vector<CommitRequest*>& group) const;
  // The file locked; the id note goes in `folder`, the history's own.
  QString appendLocked(QFile& file, const StateFolder& folder, std::vector<HistoryEntry>& entries) const;
  void tellHeldProblem(const QString& file, const QString& why) const;

  struct HeldReports;

  QString path_;
  std::shared_ptr<HeldReports> heldReports_;
  std::shared_ptr<Commits> commits_;  // shared by the copies: one writer for all of them
};

// A held write entry, locked while this program holds it. Released, its file goes (once the
// entry that replaces it is on disk); dropped unreleased, the file stays, for the next program.
// One prepared but never armed goes when it is dropped. `file` is its name in `folder` (held/).
class HeldEntry {
 public:
  HeldEntry(std::shared_ptr<const StateFolder> folder, QString file, std::unique_ptr<StateLock> lock,
            bool armed = true);
  ~HeldEntry();
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;
  // Puts a prepared entry in force, with `changed` in its place when given. False when it could
  // not be: then nothing is held.
  bool arm(const std::optional<HistoryEntry>& changed = std::nullopt);
  void release();
  // The history's size as the entry that replaces this one is appended (under the history's
  // lock), or none once that append failed.
  void noteReplacedAt(std::optional<qint64> offset);
  static QString replacedAtFile(const QString& entryFile) { return entryFile + QStringLiteral(".at"); }
  // Where an entry waits, prepared, until it is armed: a name no program takes up.
  static QString pendingFileOf(const QString& entryFile) { return entryFile + kPendingSuffix; }
  static constexpr QLatin1String kPendingSuffix{".pending"};

 private:
  QString pendingFile() const { return pendingFileOf(file_); }

  std::shared_ptr<const StateFolder> folder_;
  QString file_;
  std::unique_ptr<StateLock> lock_;
  bool armed_;
};

// A history read from its end toward its start, a page at a time: for a list that shows the
// newest entries first and older ones on demand. The file stays open while the cursor lives.
// An id met again is damage: on the older entry, on the newer one while its page is not given
// yet, and as a warning naming both lines.
class HistoryCursor {
 public:
  // With `port` ("COM3"), only that port's entries.
  explicit HistoryCursor(const QString& path, QString port = {});
  ~HistoryCursor();
  HistoryCursor(const HistoryCursor&) = delete;
  HistoryCursor& operator=(const HistoryCursor&) = delete;

  // Up to `count` entries (every one left for 0), each older than those given before.
  History::Page older(std::size_t count);
  // Nothing older is left.
  bool atStart() const;
  // Past the first few, the damaged lines met are not told one by one in the pages' warnings:
  // how many there were so far, in one warning; empty when every one was told.
  QString untoldDamage() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One line of the file, and back; nothing for a line that is not a whole entry (an id must be
// a whole number from 1 to 2^53 - 1).
QByteArray entryToJson(const HistoryEntry& entry);
std::optional<HistoryEntry> entryFromJson(const QByteArray& line);

// The names the file gives its fields' values ("read", "backup", "unverified"), which the lists
// and the command line's JSON show as they are. Read back by entryFromJson alone.
QString entryKindName(EntryKind kind);
QString beforeSourceName(BeforeSource source);  // empty for Unknown, which the file holds as null
QString writeResultName(WriteRecord result);
// A write entry's result as its line names it: "unverified", or what a hand edit put there.
QString resultText(const HistoryEntry& entry);

// The name of the edition a band block is, byte for byte ("KA", "KB", "KC"; the core names them);
// empty for any other block. What the history, the command line and the History dialog name a
// block by.
QString exactEditionName(const BandBlock& block);

// The name of the edition a write leaves the radio at (writtenEdition); empty when none.
QString writtenEditionName(const BandBlock& asked, const Bytes& sent, const std::optional<BandBlock>& before,
                           const std::optional<BandBlock>& readBack = std::nullopt);

}  // namespace pemaro
