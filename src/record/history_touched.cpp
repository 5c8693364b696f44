// Whether anyone has written to a radio since this program last saw its block: what decides if
// a write may name that block as the one it replaces.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "history.h"
#include "history_lines.h"
#include "state_folder.h"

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
  // Opened as every file of the state folder is: a link or a FIFO planted there says nothing of
  // any radio, and must not hold up the write.
  QString problem;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(QFileInfo(path_).absolutePath(), false, problem);
  const std::unique_ptr<StateFolder> held = folder ? folder->openFolder(kHeldFolder, false, problem) : nullptr;
  const QString mine = QStringLiteral("write-%1-").arg(QCoreApplication::applicationPid());
  for (const QString& name : held ? held->names() : QStringList()) {
    if (!name.startsWith(QLatin1String("write-")) || !name.endsWith(QLatin1String(".json"))) continue;
    if (name.startsWith(mine)) continue;
    // One that is no entry is damage that stays (it is never kept): it says nothing of any radio.
    QByteArray text;
    if (held->readFile(name, history_lines::kMaxLine, text, problem) != FileOpen::Opened) continue;
    const auto entry = entryFromJson(text.trimmed());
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
