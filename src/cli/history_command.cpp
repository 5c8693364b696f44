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
QString entryText(const HistoryEntry& entry) {
  QStringList columns{QString::number(entry.id), localTimeWords(entry.time), entryKindName(entry.kind),
                      entry.port.isEmpty() ? QStringLiteral("-") : entry.port, entry.device};
  if (entry.kind == EntryKind::Read) {
    const BandView view = decodeBands(*entry.block);
    columns << editionWords(*entry.block)
            << QStringLiteral("VHF %1 UHF %2").arg(limitsWords(view.limits[0]), limitsWords(view.limits[1]));
  } else {
    columns << writeEntryChange(entry) << resultText(entry);
  }
  // A bench loop's radio, by the number its line had ("COM33 #7: ...").
  if (entry.unit > 0) columns << QStringLiteral("#%1").arg(entry.unit);
  if (!entry.damage.isEmpty()) columns << QStringLiteral("damaged: ") + entry.damage;
  for (QString& column : columns) column = printableText(column);
  return columns.join(QLatin1Char('\t'));
}

// The entry as it is kept, and its damage, if any; printable.
QByteArray entryJson(const HistoryEntry& entry) {
  QByteArray json = entryToJson(entry);
  if (!entry.damage.isEmpty()) {
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.insert(QStringLiteral("damage"), entry.damage);
    json = QJsonDocument(object).toJson(QJsonDocument::Compact);
  }
  return printableJson(json);
}

}  // namespace

int runHistoryCommand(const Options& options) {
  const QString port = options.targets.empty() ? QString() : options.targets.front().port;
  // A write whose program was killed during its read-back is listed too. Where it cannot be
  // (its file refused as a link or another user's, the history not kept), the list is short of
  // it: a script must not take it for the whole history.
  int status = kOk;
  const History history;
  if (const QString problem = history.keepOrphans(); !problem.isEmpty()) {
    err(QStringLiteral("%1 history: a write held during its read-back is not listed: %2")
            .arg(QLatin1String(kProgram), problem));
    status = kUsage;
  }
  for (const QString& warning : history.takeHeldWarnings()) err(QStringLiteral("warning: %1").arg(warning));
  HistoryCursor cursor(historyPath(), port);
  // --all goes a page at a time, never holding the whole history; the lines go out in blocks.
  const std::size_t page = options.all ? 1000 : kNewestListed;
  bool more = false;
  do {
    const History::Page entries = cursor.older(page);
    // A history that cannot be read is no empty one: a script must not take it for "no entries".
    if (entries.unreadable) {
      for (const QString& problem : entries.warnings)
        err(QStringLiteral("%1 history: %2").arg(QLatin1String(kProgram), problem));
      return kUsage;
    }
    for (const QString& warning : entries.warnings) err(QStringLiteral("warning: %1").arg(warning));
    QByteArray text;
    for (const HistoryEntry& entry : entries.entries) {
      text += (options.json ? entryJson(entry) : consoleText(entryText(entry)).toUtf8()) + '\n';
    }
    outBytes(text);
    more = entries.more;
  } while (options.all && more);
  if (const QString untold = cursor.untoldDamage(); !untold.isEmpty()) err(QStringLiteral("warning: %1").arg(untold));
  if (more) {
    err(QStringLiteral("(the newest %1 are listed; %2 history --all lists every entry)")
            .arg(kNewestListed)
            .arg(QLatin1String(kProgram)));
  }
  return status;
}

}  // namespace pemaro::cli
