// What the history needs of the file system beyond QFile, the same on every platform: an entry
// on the disk itself before its result is reported, and one writer at a time across processes.
#pragma once

#include <QFile>

namespace pemaro {

// Flushes the file and waits until its data are on the disk; false when the system says no.
bool syncToDisk(QFile& file);

// An exclusive lock on an open file, held across processes for the life of the object.
// Readers are never kept out: only writers take it.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(QFile& file);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return held_; }

 private:
  QFile& file_;
  bool held_ = false;
};

}  // namespace pemaro
