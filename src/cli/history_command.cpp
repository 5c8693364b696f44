#include <QByteArray>

#include "band_codec.h"
#include "change_words.h"
#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "transfer_report.h"

namespace pemaro::cli {

namespace {

QString EntryText(const HistoryEntry& entry) {
  QString text = QStringLiteral("%1\t%2\t%3\t%4\t%5\t")
                     .arg(entry.id)
                     .arg(LocalTimeWords(entry.time), entry.kind,
                          entry.port.isEmpty() ? QStringLiteral("-") : entry.port, entry.device);
  if (entry.kind == QLatin1String("read")) {
    const BandView view = DecodeBands(*entry.block);
    return text + QStringLiteral("%1\tVHF %2 UHF %3")
                      .arg(EditionName(*entry.block), LimitsText(view.limits[0]), LimitsText(view.limits[1]));
  }
  return text + QStringLiteral("%1\t%2").arg(WriteEntryChange(entry), entry.result);
}

}  // namespace

int RunHistoryCommand(const Options& options) {
  const QString port = options.targets.empty() ? QString() : options.targets.front().port;
  HistoryCursor cursor(HistoryPath(), port);
  // --all goes a page at a time, never holding the whole history; the lines go out in blocks.
  const std::size_t page = options.all ? 1000 : kNewestListed;
  bool more = false;
  do {
    const History::Page entries = cursor.Older(page);
    for (const QString& warning : entries.warnings) Err(QStringLiteral("warning: %1").arg(warning));
    QByteArray text;
    for (const HistoryEntry& entry : entries.entries) {
      text += (options.json ? EntryToJson(entry) : EntryText(entry).toUtf8()) + '\n';
    }
    OutBytes(text);
    more = entries.more;
  } while (options.all && more);
  if (more) {
    Err(QStringLiteral("(the newest %1 are listed; %2 history --all lists every entry)")
            .arg(kNewestListed)
            .arg(QLatin1String(kProgram)));
  }
  return kOk;
}

}  // namespace pemaro::cli
