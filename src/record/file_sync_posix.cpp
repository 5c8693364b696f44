/*
 * Waits for the disk with fdatasync or fsync, and keeps writers apart with flock.
 */
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file_sync.h"

namespace pemaro {

bool syncToDisk(QFile& file) {
  // QFile's own buffer must reach the kernel first, or the sync would miss it.
  if (!file.flush()) return false;
  if (const std::optional<bool> standIn = diskSyncStandIn(file)) return *standIn;
#if defined(Q_OS_LINUX)
  return ::fdatasync(file.handle()) == 0;  // the data and its length; the times can wait
#else
  return ::fsync(file.handle()) == 0;
#endif
}

ExclusiveLock::ExclusiveLock(QFile& file) : file_(file) {
  int result;
  // A signal may end the wait early; only other errors leave held_ false.
  do {
    result = ::flock(file_.handle(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  held_ = result == 0;
}

ExclusiveLock::~ExclusiveLock() {
  if (held_) ::flock(file_.handle(), LOCK_UN);
}

}  // namespace pemaro
