// One function per command: each takes the parsed command line and returns the exit status.
#pragma once

#include "history.h"
#include "options.h"
#include "settings.h"
#include "transfer_machine.h"

namespace pemaro::cli {

int RunPortsCommand(const Options& options, const ToolSettings& settings);
int RunHistoryCommand(const Options& options);
int RunReadCommand(const Options& options, const ToolSettings& settings);
int RunWriteCommand(const Options& options, const ToolSettings& settings);
int RunRestoreCommand(const Options& options, const ToolSettings& settings);

// What read, write and restore share once they know what to send: the history's check, the
// transfers on every port at once, and the report.
int RunTransferCommand(const Options& options, const ToolSettings& settings, const TransferRequest& request,
                       History& history);

}  // namespace pemaro::cli
