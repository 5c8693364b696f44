#include "change_words.h"

#include <algorithm>

#include "band_codec.h"

namespace pemaro {

namespace {

QString LimitsWords(const BandLimits& limits) { return QStringLiteral("%1-%2 MHz").arg(limits.low).arg(limits.high); }

// The limits a write packet's bytes carry on their own: a 3-byte packet carries VHF only.
QString SentWords(const Bytes& sent) {
  BandBlock block{};
  std::copy_n(sent.begin(), std::min(sent.size(), block.size()), block.begin());
  const BandView view = DecodeBands(block);
  QString text = QStringLiteral("VHF ") + LimitsWords(view.limits[0]);
  if (sent.size() >= kLimitBytes) text += QStringLiteral(", UHF ") + LimitsWords(view.limits[1]);
  return text;
}

BandBlock Over(BandBlock block, const Bytes& sent) {
  std::copy_n(sent.begin(), std::min(sent.size(), block.size()), block.begin());
  return block;
}

QString Arrow(const QString& before, const QString& after) { return before + QStringLiteral(" \u2192 ") + after; }

}  // namespace

QString BlockWords(const BandBlock& block) {
  QString edition = ExactEditionName(block);
  if (!edition.isEmpty()) return edition;
  const BandView view = DecodeBands(block);
  return QStringLiteral("VHF %1, UHF %2").arg(LimitsWords(view.limits[0]), LimitsWords(view.limits[1]));
}

QString WriteEntryChange(const HistoryEntry& entry) {
  const QString before = entry.before ? BlockWords(*entry.before) : QStringLiteral("unknown");
  if (entry.before) return Arrow(before, BlockWords(Over(*entry.before, entry.sent)));
  // Without the before, the packet alone: an edition only when it carried a whole one.
  if (!entry.edition.isEmpty() && entry.sent.size() >= kLimitBytes) return Arrow(before, entry.edition);
  return Arrow(before, SentWords(entry.sent));
}

QString JobChange(const JobResult& result, const TransferRequest& request) {
  const QString before = result.before ? BlockWords(*result.before) : QStringLiteral("unknown");
  // What the radio was found to hold after the write is the truest "after".
  if (const auto found = ReadBackBlock(result)) return Arrow(before, BlockWords(*found));
  const Bytes& sent = result.written;
  if (result.before) return Arrow(before, BlockWords(Over(*result.before, sent)));
  const QString edition = ExactEditionName(request.block);
  if (!edition.isEmpty() && sent.size() >= kLimitBytes) return Arrow(before, edition);
  return Arrow(before, SentWords(sent));
}

QString LocalTimeWords(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

}  // namespace pemaro
