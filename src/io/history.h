// The technician's history: every successful read and every write that reached the wire, one
// JSON object per line in $XDG_STATE_HOME/PemaroSetBand/history.jsonl. The file is only ever
// appended to; each entry is on disk (flushed and synced) before Append (or Flush) returns. The
// service-mode word is never part of an entry.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "radio_image.h"
#include "transfer_machine.h"

namespace pemaro {

struct HistoryEntry {
  qint64 id = 0;   // rises by one per entry; given by Append
  QDateTime time;  // UTC; given by Append when not set
  QString kind;    // "read" or "write"
  QString port;    // "COM3"; empty for a device given by path
  QString device;
  QString adapter;                  // read: the adapter's description and serial number, where known
  std::optional<BandBlock> block;   // read: the band block 0xF80..0xF8F
  QString edition;                  // write: the edition the limits show (KA for a combination of its own)
  std::optional<BandBlock> before;  // write: the block last read from that radio, if any
  Bytes sent;                       // write: the data bytes of the write packet
  QString result;                   // write: "ok", "failed", "cancelled" or "unverified"
};

// $XDG_STATE_HOME/PemaroSetBand, ~/.local/state/PemaroSetBand when the variable is unset, empty
// or not an absolute path.
QString StateDirectory();
QString HistoryPath();

class History {
 public:
  explicit History(QString path = HistoryPath()) : path_(std::move(path)) {}

  const QString& path() const { return path_; }

  // Appends the entry under the next id (and the current time, when the entry has none). Returns
  // an empty text when the entry is on disk, else why it could not be kept.
  QString Append(HistoryEntry& entry);

  // From now on entries wait in memory until Flush, which writes them with one sync: for a
  // program that reports many transfers at once. Their ids are given when they are written.
  void Defer() { deferred_ = true; }
  // Writes the entries waiting; empty when there were none or they are on disk.
  QString Flush();

  // Whether entries can be kept: the directory can be made and the file opened for append.
  // Writes nothing into the file (it is created, empty, when missing). Empty when they can,
  // else why not, naming the path.
  QString CheckWritable() const;

  struct Contents {
    std::vector<HistoryEntry> entries;  // in file order, oldest first
    QStringList warnings;               // one per damaged line, which is skipped
  };
  // A missing file is an empty history.
  Contents Read() const;

 private:
  QString Write(std::vector<HistoryEntry>& entries) const;

  QString path_;
  bool deferred_ = false;
  std::vector<HistoryEntry> waiting_;
};

// One line of the file, and back; nothing for a line that is not a whole entry.
QByteArray EntryToJson(const HistoryEntry& entry);
std::optional<HistoryEntry> EntryFromJson(const QByteArray& line);

// The history's name for a transfer's outcome: "ok", "failed", "cancelled" or "unverified".
QString ResultName(Outcome outcome);

}  // namespace pemaro
