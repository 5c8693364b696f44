#include "port_memory.h"

#include <QDir>
#include <QFileInfo>

#include "history.h"
#include "state_folder.h"
#include "user_folders.h"

namespace pemaro {

namespace {

constexpr char kPortKey[] = "Port";
// It holds one number: anything larger is not the program's.
constexpr qint64 kMaxStateBytes = 64 * 1024;

// The file's bytes, read in its folder without following a link and without waiting on a FIFO
// (QSettings would do both, and read a device without end); empty when missing. Why not, else.
QString readState(const StateFolder& folder, const QString& name, QByteArray& bytes) {
  QString problem;
  if (folder.readFile(name, kMaxStateBytes, bytes, problem) == FileOpen::Refused) return problem;
  if (bytes.size() > kMaxStateBytes) {
    return QStringLiteral("%1 is over %2 KiB, too large to be the program's")
        .arg(shownPath(folder.pathOf(name)))
        .arg(kMaxStateBytes / 1024);
  }
  return {};
}

// The port in the file's text, as QSettings writes it: "Port=5" in [General] or before any section.
std::optional<int> portIn(const QByteArray& text) {
  QByteArray section;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[') && line.endsWith(']')) {
      section = line.mid(1, line.size() - 2).trimmed();
    } else if (const qsizetype equals = line.indexOf('=');
               equals > 0 && (section.isEmpty() || section == "General") && line.first(equals).trimmed() == kPortKey) {
      bool ok = false;
      const int port = line.mid(equals + 1).trimmed().toInt(&ok);
      if (ok) return port;
    }
  }
  return std::nullopt;
}

}  // namespace

QString portMemoryPath() { return stateDirectory() + QStringLiteral("/state.ini"); }

std::optional<int> rememberedPort(const PortNaming& naming, const QString& path, QString* problem) {
  const QFileInfo info(path);
  QString why;
  QByteArray text;
  if (const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), false, why); folder) {
    why = readState(*folder, info.fileName(), text);
  }
  if (!why.isEmpty()) {
    if (problem) *problem = QStringLiteral("the port in use last time is not known: %1; it was not read").arg(why);
    return std::nullopt;
  }
  const std::optional<int> port = portIn(text);
  if (!port) return std::nullopt;
  const std::string device = naming.deviceFor(*port);
  if (!deviceExists(device)) return std::nullopt;
  return port;
}

QString rememberPort(int port, const QString& path) {
  const QFileInfo info(path);
  QString why;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), true, why);
  QByteArray text;
  if (folder) why = readState(*folder, info.fileName(), text);
  if (!why.isEmpty()) return QStringLiteral("the port in use cannot be remembered: %1").arg(why);
  // A new file renamed into place: a link or a file planted there is replaced, never written
  // through.
  const QByteArray line = QByteArray("[General]\n") + kPortKey + '=' + QByteArray::number(port) + '\n';
  if (const QString failed = folder->replaceFile(info.fileName(), line, false); !failed.isEmpty()) {
    return QStringLiteral("the port in use cannot be remembered: %1 cannot be written (%2)")
        .arg(shownPath(path), failed);
  }
  return {};
}

}  // namespace pemaro
