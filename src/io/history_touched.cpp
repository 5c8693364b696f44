// Whether anyone has written to a radio since this program last saw its block: what decides if
// a write may name that block as the one it replaces.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "history.h"
#include "history_lines.h"

namespace pemaro {

namespace {

bool sameDevice(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  if (a == b) return true;
  const QString canonical = QFileInfo(a).canonicalFilePath();
  return !canonical.isEmpty() && QFileInfo(b).canonicalFilePath() == canonical;
}

// The same radio, as far as an entry can tell: the same port, or the same device (also when one
// path is a link to the other).
bool sameRadio(const HistoryEntry& entry, const QString& port, const QString& device) {
  return (!port.isEmpty() && entry.port == port) || sameDevice(entry.device, device);
}

}  // namespace

bool History::touchedSince(qint64 since, const QString& port, const QString& device) const {
  if (since <= 0) return true;
  // A write of another program's whose packet went out while its entry is not in the history yet
  // (it closes the port first): its entry waits in held/. This program's own are not looked at.
  const QDir held(QFileInfo(path_).absolutePath() + QStringLiteral("/held"));
  const QString mine = QStringLiteral("write-%1-").arg(QCoreApplication::applicationPid());
  for (const QString& name : held.entryList({QStringLiteral("write-*.json")}, QDir::Files)) {
    if (name.startsWith(mine)) continue;
    // One that is no entry is damage that stays (it is never kept): it says nothing of any radio.
    QFile in(held.filePath(name));
    if (!in.open(QIODevice::ReadOnly)) continue;
    const auto entry = entryFromJson(in.read(history_lines::kMaxLine).trimmed());
    if (entry && sameRadio(*entry, port, device)) return true;
  }
  // Ids rise line by line, so every entry kept after `since` is nearer the end than it.
  constexpr std::size_t kPage = 32;
  HistoryCursor cursor(path_);
  for (;;) {
    const Page page = cursor.older(kPage);
    if (page.unreadable) return true;
    for (const HistoryEntry& entry : page.entries) {
      // Kept for another device (the port names another now), or an id of another file.
      if (entry.id == since) return !sameDevice(entry.device, device);
      if (entry.id < since) return true;  // `since` is not there: the file is not the one it was kept in
      if (sameRadio(entry, port, device)) return true;
    }
    if (!page.more) return true;
  }
}

}  // namespace pemaro
