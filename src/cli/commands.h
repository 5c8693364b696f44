// One function per command: each takes the parsed command line and returns the exit status.
#pragma once

#include <optional>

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
int RunExportCommand(const Options& options);

// The block a history entry gives back: a read's block, or the block a write replaced. Says why
// not on standard error (as `command`) and gives nothing when there is none; `entry` is the
// entry found.
std::optional<BandBlock> StoredBlockOf(const QString& command, qint64 id, const History& history,
                                       std::optional<HistoryEntry>& entry);

// What read, write and restore share once they know what to send: the history's check, the
// transfers on every port at once, and the report.
int RunTransferCommand(const Options& options, const ToolSettings& settings, const TransferRequest& request,
                       History& history);

}  // namespace pemaro::cli
