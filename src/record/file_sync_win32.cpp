#include <io.h>
#include <windows.h>

#include "file_sync.h"

namespace pemaro {

namespace {

HANDLE handleOf(QFile& file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())); }

// Windows' locks keep everyone out of the bytes they cover, readers included; the writers'
// lock is therefore one byte far past any history's end, which no reader ever reads.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

bool syncToDisk(QFile& file) {
  if (!file.flush()) return false;
  if (const std::optional<bool> standIn = diskSyncStandIn(file)) return *standIn;
  const HANDLE handle = handleOf(file);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

ExclusiveLock::ExclusiveLock(QFile& file) : file_(file) {
  const HANDLE handle = handleOf(file_);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  held_ = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;  // waits its turn
}

ExclusiveLock::~ExclusiveLock() {
  if (!held_) return;
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(handleOf(file_), 0, 1, 0, &where);
}

}  // namespace pemaro
