/*
 * Hands a read to the transfer path that writes also use.
 */
#include "commands.h"

namespace pemaro::cli {

int runReadCommand(const Options& options, const ToolSettings& settings) {
  // Passed on to the jobs only when keepHistory is set.
  History history;
  return runTransferCommand(options, settings, TransferRequest{Direction::Read}, history);
}

}  // namespace pemaro::cli
