// The program's state folder ($XDG_STATE_HOME/PemaroSetBand) and the folder held/ in it, and
// every file in them: the history, held entries and their markers, state.ini, trace.log, locks.
// Where the program runs as root with a technician's folder (sudo -E), or the folder is shared,
// whatever someone else put there must not turn a read or a write elsewhere. So on Linux and
// the other Unix systems:
//   - a folder is opened once, by its path, without following a link at its end, and is refused
//     when it belongs to another user or another user may write it (group or other writable and
//     not sticky), as ssh refuses a key folder; every file in it is then reached from that open
//     folder (openat, renameat, unlinkat), never by its path again;
//   - a file is opened without following a link, without waiting (a FIFO would block the open),
//     made with mode 0600, and refused when it is a link, not a regular file, or another user's;
//   - a file replaced whole (a marker, state.ini) is written anew and renamed over the old one,
//     so a link planted there is replaced, never written through.
// On Windows there are no such links to follow in the same way: the folder and files are opened
// by path, as QFile opens them (state_folder_win32.cpp).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

#include "regular_file.h"

namespace pemaro {

class StateLock;

class StateFolder {
 public:
  // The folder at `path`; with `create`, made (0700, the folders above it as usual) when it is
  // missing. Null when it is missing and not made, or refused: then `problem` says why, naming
  // the path (empty when it is simply missing).
  static std::unique_ptr<StateFolder> open(const QString& path, bool create, QString& problem);
  // A folder in this one ("held"), opened and checked alike.
  std::unique_ptr<StateFolder> openFolder(const QString& name, bool create, QString& problem) const;
  ~StateFolder();
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  const QString& path() const { return path_; }
  QString pathOf(const QString& name) const { return path_ + QLatin1Char('/') + name; }

  // Opens the file `name` in this folder into `file`: ReadOnly (Missing when it is not there),
  // or WriteOnly / ReadWrite, which make it when missing, with Append, Truncate, or NewOnly
  // (refused when anything is there). Refused with the reason, naming the path, when it is a
  // link, not a regular file or another user's.
  FileOpen openFile(QFile& file, const QString& name, QIODevice::OpenMode mode, QString& problem) const;
  // Reads the file whole, up to `limit` bytes (one more tells it is larger); Missing when it is
  // not there.
  FileOpen readFile(const QString& name, qint64 limit, QByteArray& bytes, QString& problem) const;
  // Puts `bytes` in the file's place: written to a new file beside it, synced when `sync`, and
  // renamed over the old one. Empty when done, else why not.
  QString replaceFile(const QString& name, const QByteArray& bytes, bool sync) const;
  bool rename(const QString& from, const QString& to) const;
  // Removes the file (a link itself, never what it leads to); true when it is gone.
  bool remove(const QString& name) const;
  // The names in the folder, sorted, "." and ".." left out.
  QStringList names() const;
  // An exclusive lock named `name` in this folder, held while the object lives, or null when
  // another program holds it or it cannot be taken. A lock whose program is gone is free. When
  // its file is refused (a link, not a regular file, another user's), `refused` says why: that
  // is no program holding it.
  std::unique_ptr<StateLock> tryLock(const QString& name, QString* refused = nullptr) const;

 private:
  struct Handle;
  StateFolder(QString path, std::unique_ptr<Handle> handle);

  QString path_;
  std::unique_ptr<Handle> handle_;
};

// Opens the file at `path` as StateFolder::openFile does, in the folder above it (made first
// when `mode` writes). Missing, to a reader, when the folder is not there either.
FileOpen openInStateFolder(QFile& file, const QString& path, QIODevice::OpenMode mode, QString& problem);

class StateLock {
 public:
  struct Handle;
  explicit StateLock(std::unique_ptr<Handle> handle);
  ~StateLock();  // unlocked, and its file removed
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  std::unique_ptr<Handle> handle_;
};

}  // namespace pemaro
