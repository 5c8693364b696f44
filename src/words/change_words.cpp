#include "change_words.h"

#include <QDate>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "band_codec.h"

namespace pemaro {

QString limitsWords(const BandLimits& limits) { return QStringLiteral("%1-%2 MHz").arg(limits.low).arg(limits.high); }

namespace {

// The limits a write packet's bytes carry on their own: a 3-byte packet carries VHF only.
QString sentWords(const Bytes& sent) {
  BandBlock block{};
  std::copy_n(sent.begin(), std::min(sent.size(), block.size()), block.begin());
  const BandView view = decodeBands(block);
  QString text = QStringLiteral("VHF ") + limitsWords(view.limits[0]);
  if (sent.size() >= kLimitBytes) text += QStringLiteral(", UHF ") + limitsWords(view.limits[1]);
  return text;
}

BandBlock over(BandBlock block, const Bytes& sent) {
  std::copy_n(sent.begin(), std::min(sent.size(), block.size()), block.begin());
  return block;
}

QString arrow(const QString& before, const QString& after) { return before + QStringLiteral(" \u2192 ") + after; }

QString markWords(std::uint8_t mark) {
  if (mark >= 0x21 && mark <= 0x7E) return QStringLiteral("mark %1").arg(QChar(mark));
  return QStringLiteral("mark 0x%1").arg(mark, 2, 16, QLatin1Char('0'));
}

// An edition is named by its limits alone, so a write that changes only the edition mark would
// read "KB → KB": the marks then tell the two apart.
QString blockChange(const BandBlock& before, const BandBlock& after) {
  QString was = blockWords(before);
  QString now = blockWords(after);
  const std::uint8_t markBefore = before[kEditionMarkOffset];
  const std::uint8_t markAfter = after[kEditionMarkOffset];
  if (was == now && markBefore != markAfter) {
    was += QStringLiteral(" (%1)").arg(markWords(markBefore));
    now += QStringLiteral(" (%1)").arg(markWords(markAfter));
  }
  return arrow(was, now);
}

}  // namespace

QString blockWords(const BandBlock& block) {
  QString edition = exactEditionName(block);
  if (!edition.isEmpty()) return edition;
  const BandView view = decodeBands(block);
  return QStringLiteral("VHF %1, UHF %2").arg(limitsWords(view.limits[0]), limitsWords(view.limits[1]));
}

QString editionWords(const BandBlock& block) {
  const QString name = exactEditionName(block);
  return name.isEmpty() ? QStringLiteral("none") : name;
}

QString writeEntryChange(const HistoryEntry& entry) {
  if (entry.before) return blockChange(*entry.before, over(*entry.before, entry.sent));
  const QString before = QStringLiteral("unknown");
  // Without the before, the packet alone: an edition only when it carried a whole one.
  if (!entry.edition.isEmpty() && entry.sent.size() >= kLimitBytes) return arrow(before, entry.edition);
  return arrow(before, sentWords(entry.sent));
}

QString jobChange(const JobResult& result, const TransferRequest& request) {
  // What the radio was found to hold after the write is the truest "after".
  const auto found = readBackBlock(result);
  if (result.before && found) return blockChange(*result.before, *found);
  const Bytes& sent = result.written;
  if (result.before) return blockChange(*result.before, over(*result.before, sent));
  const QString before = QStringLiteral("unknown");
  if (found) return arrow(before, blockWords(*found));
  const QString edition = exactEditionName(request.block);
  if (!edition.isEmpty() && sent.size() >= kLimitBytes) return arrow(before, edition);
  return arrow(before, sentWords(sent));
}

QString writeDoneWords(const JobResult& result, const TransferRequest& request, bool readBack) {
  return QStringLiteral("%1, %2").arg(jobChange(result, request), readBack
                                                                      ? QStringLiteral("verified")
                                                                      : QStringLiteral("acknowledged, not read back"));
}

namespace {

// The local time's offset and name through one hour of UTC, when they are the same at both its
// ends: a long list of entries asks the system's time zone (which looks at its file each time)
// once an hour of entries, not once an entry.
struct LocalHour {
  qint64 hour = std::numeric_limits<qint64>::min();  // msecs since the epoch / 3,600,000
  bool steady = false;                               // one offset and one name all through it
  qint64 offsetMs = 0;
  QString zone;
};

QString slowLocalTimeWords(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

}  // namespace

QString localTimeWords(const QDateTime& time) {
  constexpr qint64 kHourMs = 3600 * 1000;
  constexpr qint64 kDayMs = 24 * kHourMs;
  thread_local LocalHour cached;
  const qint64 utcMs = time.toMSecsSinceEpoch();
  const qint64 hour = utcMs >= 0 ? utcMs / kHourMs : -((-utcMs + kHourMs - 1) / kHourMs);
  if (hour != cached.hour) {
    cached.hour = hour;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(hour * kHourMs, Qt::UTC).toLocalTime();
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(hour * kHourMs + kHourMs - 1, Qt::UTC).toLocalTime();
    cached.offsetMs = qint64{start.offsetFromUtc()} * 1000;
    cached.zone = start.toString(QStringLiteral("t"));
    cached.steady = start.offsetFromUtc() == end.offsetFromUtc() && cached.zone == end.toString(QStringLiteral("t"));
  }
  const qint64 localMs = utcMs + cached.offsetMs;
  const qint64 day = localMs >= 0 ? localMs / kDayMs : -((-localMs + kDayMs - 1) / kDayMs);
  const qint64 inDay = localMs - day * kDayMs;
  const QDate date = QDate::fromJulianDay(day + 2440588);  // 1970-01-01
  // Four-digit years only: the others are written as Qt writes them.
  if (!time.isValid() || !cached.steady || !date.isValid() || date.year() < 1000 || date.year() > 9999)
    return slowLocalTimeWords(time);
  char text[32];
  const int seconds = static_cast<int>(inDay / 1000);
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", date.year(), date.month(), date.day(),
                seconds / 3600, seconds / 60 % 60, seconds % 60);
  return QLatin1String(text) + cached.zone;
}

}  // namespace pemaro
