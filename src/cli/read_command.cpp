#include "commands.h"

namespace pemaro::cli {

int RunReadCommand(const Options& options, const ToolSettings& settings) {
  History history;
  return RunTransferCommand(options, settings, TransferRequest{Direction::Read}, history);
}

}  // namespace pemaro::cli
