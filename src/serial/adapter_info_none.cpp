#include "adapter_info.h"

namespace pemaro {

// No adapter listing on this platform: descriptions stay empty, and nothing is guessed.
std::optional<AdapterInfo> adapterInfoFor(const QString& /*device*/) { return std::nullopt; }

void forgetAdapterListing() {}

}  // namespace pemaro
