#include "file_sync.h"

#include <memory>
#include <mutex>

namespace pemaro {

namespace {

std::mutex standInMutex;
std::shared_ptr<const std::function<bool(QFile&)>> standIn;

}  // namespace

void replaceDiskSyncForTests(std::function<bool(QFile&)> sync) {
  const std::lock_guard<std::mutex> lock(standInMutex);
  standIn = sync ? std::make_shared<const std::function<bool(QFile&)>>(std::move(sync)) : nullptr;
}

std::optional<bool> diskSyncStandIn(QFile& file) {
  std::shared_ptr<const std::function<bool(QFile&)>> sync;
  {
    const std::lock_guard<std::mutex> lock(standInMutex);
    sync = standIn;
  }
  if (!sync) return std::nullopt;
  return (*sync)(file);
}

}  // namespace pemaro
