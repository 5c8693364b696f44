#include "band_codec.h"
#include "block_file.h"
#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "failure_words.h"
#include "printable_text.h"
#include "user_folders.h"
#include "write_preparation.h"

namespace pemaro::cli {

std::optional<BandBlock> storedBlockOf(const QString& command, qint64 id, const History& history,
                                       std::optional<HistoryEntry>& entry) {
  QStringList warnings;
  entry = history.find(id, warnings);
  for (const QString& warning : warnings) err(QStringLiteral("warning: %1").arg(warning));
  const auto refuse = [&](const QString& why) {
    err(QStringLiteral("%1 %2: %3").arg(QLatin1String(kProgram), command, why));
    return std::nullopt;
  };
  if (!entry)
    return refuse(
        QStringLiteral("%1 is no entry of the history (see %2 history)").arg(id).arg(QLatin1String(kProgram)));
  // What the list shows as damaged is given back by neither restore nor export.
  if (!entry->damage.isEmpty())
    return refuse(QStringLiteral("entry %1 is damaged: %2; nothing to put back").arg(id).arg(entry->damage));
  // A write is undone by putting back the block it replaced, when that is known.
  const std::optional<BandBlock> stored = entry->kind == EntryKind::Read ? entry->block : entry->before;
  if (!stored)
    return refuse(QStringLiteral("entry %1 is a write whose block before it is unknown: nothing to put back").arg(id));
  return stored;
}

int runRestoreCommand(const Options& options, const ToolSettings& settings) {
  History history;
  BandBlock block{};
  const auto refuse = [&](const QString& why) {
    err(QStringLiteral("%1 restore: %2").arg(QLatin1String(kProgram), why));
    return kUsage;
  };
  if (!options.file.isEmpty()) {
    const BlockFileRead read = readBlockFile(options.file);
    if (!read.file) {
      err(QStringLiteral("%1 restore: %2; nothing was sent").arg(QLatin1String(kProgram), read.error));
      return kUsage;
    }
    // A file that names its port belongs to the radio there, as an entry does. Its device is
    // left out: the file may come from another machine, where the same port has another path.
    const QString from = read.file->port;
    for (const Target& target : options.targets) {
      if (options.otherPort || from.isEmpty()) break;
      if (target.name() != from) {
        return refuse(
            QStringLiteral("%1 was kept on %2, and %3 is another port, perhaps another radio; "
                           "add --other-port to restore it there")
                .arg(printableText(shownPath(options.file)), printableText(from), printableText(target.name())));
      }
    }
    block = read.file->block;
  } else {
    std::optional<HistoryEntry> entry;
    const std::optional<BandBlock> stored = storedBlockOf(QStringLiteral("restore"), options.entryId, history, entry);
    if (!stored) return kUsage;
    // The block belongs to the radio on the entry's port: another port may be another radio.
    const QString from = entry->port.isEmpty() ? entry->device : entry->port;
    for (const Target& target : options.targets) {
      if (options.otherPort) break;
      if (target.name() != from) {
        return refuse(QStringLiteral("entry %1 was kept on %2, and %3 is another port, perhaps another radio; "
                                     "add --other-port to restore it there")
                          .arg(options.entryId)
                          .arg(printableText(from), printableText(target.name())));
      }
      // The same number may name another device now (the settings changed, the adapter moved).
      if (!entry->device.isEmpty() && target.device != entry->device) {
        return refuse(QStringLiteral("entry %1 was kept on %2 at %3, and %2 is %4 now, perhaps another radio; "
                                     "add --other-port to restore it there")
                          .arg(options.entryId)
                          .arg(printableText(from), printableText(entry->device),
                               target.device.isEmpty() ? QStringLiteral("no device") : printableText(target.device)));
      }
    }
    block = *stored;
  }
  const WritePreparation preparation = prepareRestore(block);
  if (preparation.refusal) {
    err(QStringLiteral("the limits are refused: %1; nothing was written")
            .arg(limitCheckWords(*preparation.refusal, decodeBands(block).limits)));
    return kRefused;
  }
  return runTransferCommand(options, settings, preparation.request, history);
}

}  // namespace pemaro::cli
