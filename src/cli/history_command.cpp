#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "band_codec.h"
#include "change_words.h"
#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "printable_text.h"
#include "transfer_report.h"

namespace pemaro::cli {

namespace {

// A line of the list: tab-separated columns, each printable, so that whatever a damaged or
// edited line holds can neither start another line or column nor reach the terminal as a
// control sequence.
QString EntryText(const HistoryEntry& entry) {
  QStringList columns{QString::number(entry.id), LocalTimeWords(entry.time), entry.kind,
                      entry.port.isEmpty() ? QStringLiteral("-") : entry.port, entry.device};
  if (entry.kind == QLatin1String("read")) {
    const BandView view = DecodeBands(*entry.block);
    columns << EditionName(*entry.block)
            << QStringLiteral("VHF %1 UHF %2").arg(LimitsText(view.limits[0]), LimitsText(view.limits[1]));
  } else {
    columns << WriteEntryChange(entry) << entry.result;
  }
  if (!entry.damage.isEmpty()) columns << QStringLiteral("damaged: ") + entry.damage;
  for (QString& column : columns) column = PrintableText(column);
  return columns.join(QLatin1Char('\t'));
}

// The entry as it is kept, and its damage, if any; printable.
QByteArray EntryJson(const HistoryEntry& entry) {
  QByteArray json = EntryToJson(entry);
  if (!entry.damage.isEmpty()) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.insert(QStringLiteral("damage"), entry.damage);
    json = QJsonDocument(object).toJson(QJsonDocument::Compact);
  }
  return PrintableJson(json);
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
      text += (options.json ? EntryJson(entry) : EntryText(entry).toUtf8()) + '\n';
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
