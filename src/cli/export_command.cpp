#include "block_file.h"
#include "change_words.h"
#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "printable_text.h"
#include "user_folders.h"

namespace pemaro::cli {

int runExportCommand(const Options& options) {
  const History history;
  std::optional<HistoryEntry> entry;
  const std::optional<BandBlock> stored = storedBlockOf(QStringLiteral("export"), options.entryId, history, entry);
  if (!stored) return kUsage;
  BlockFile file;
  file.block = *stored;
  file.port = entry->port;
  file.device = entry->device;
  if (entry->kind == EntryKind::Read) {
    file.time = entry->time;
  } else if (entry->beforeId > 0) {
    // A write's before was read by the entry it names; without one, when is not known.
    QStringList warnings;
    if (const std::optional<HistoryEntry> read = history.find(entry->beforeId, warnings);
        read && read->damage.isEmpty())
      file.time = read->time;
  }
  // "-" is standard output, as elsewhere on a command line.
  if (options.file.isEmpty() || options.file == QLatin1String("-")) {
    outBytes(blockFileJson(file));
    return kOk;
  }
  if (const QString problem = writeBlockFile(options.file, file); !problem.isEmpty()) {
    err(QStringLiteral("%1 export: %2").arg(QLatin1String(kProgram), problem));
    return kUsage;
  }
  out(QStringLiteral("entry %1 (%2) written to %3")
          .arg(options.entryId)
          .arg(blockWords(file.block), printableText(shownPath(options.file))));
  return kOk;
}

}  // namespace pemaro::cli
