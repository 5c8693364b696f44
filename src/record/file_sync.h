// What the history needs of the file system beyond QFile, the same on every platform: an entry
// on the disk itself before its result is reported, and one writer at a time across processes.
#pragma once

#include <QFile>
#include <functional>
#include <optional>

namespace pemaro {

// Flushes the file and waits until its data are on the disk; false when the system says no.
bool syncToDisk(QFile& file);

// Tests stand in for the disk's wait here, to hold a sync back or fail it: `standIn` is called,
// after the flush, in place of the wait; its answer is the sync's. Empty: the disk again.
void replaceDiskSyncForTests(std::function<bool(QFile&)> standIn);
// The stand-in's answer for this file, or nothing when there is no stand-in.
std::optional<bool> diskSyncStandIn(QFile& file);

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
