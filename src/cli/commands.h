// One function per command: each takes the parsed command line and returns the exit status.
#pragma once

#include <QJsonObject>
#include <optional>

#include "history.h"
#include "options.h"
#include "port_prober.h"
#include "settings.h"
#include "transfer_machine.h"

namespace pemaro::cli {

int runPortsCommand(const Options& options, const ToolSettings& settings);
int runHistoryCommand(const Options& options);
int runReadCommand(const Options& options, const ToolSettings& settings);
int runWriteCommand(const Options& options, const ToolSettings& settings);
int runRestoreCommand(const Options& options, const ToolSettings& settings);
int runExportCommand(const Options& options);

// One port's line of `ports --json`: its device, adapter, whether it opens (else why not) and the
// driver problem the system reports for it.
QJsonObject portJson(int port, const ProbeResult& probe);

// The block a history entry gives back: a read's block, or the block a write replaced. Says why
// not on standard error (as `command`) and gives nothing when there is none; `entry` is the
// entry found.
std::optional<BandBlock> storedBlockOf(const QString& command, qint64 id, const History& history,
                                       std::optional<HistoryEntry>& entry);

// What read, write and restore share once they know what to send: the history's check, the
// transfers on every port at once, and the report.
int runTransferCommand(const Options& options, const ToolSettings& settings, const TransferRequest& request,
                       History& history);

}  // namespace pemaro::cli
