#include "port_memory.h"

#include <QDir>
#include <QFileInfo>

#include "history.h"
#include "state_folder.h"
#include "user_folders.h"

namespace pemaro {

namespace {

constexpr char kPortKey[] = "Port";
constexpr char kBlockFolderKey[] = "BlockFolder";
// It holds a number and a folder: anything larger is not the program's.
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

// A key's value in the file's text, as QSettings writes it: "Port=5" in [General] or before any
// section.
std::optional<QByteArray> valueIn(const QByteArray& text, const char* key) {
  QByteArray section;
  for (const QByteArray& raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[') && line.endsWith(']')) {
      section = line.mid(1, line.size() - 2).trimmed();
    } else if (const qsizetype equals = line.indexOf('=');
               equals > 0 && (section.isEmpty() || section == "General") && line.first(equals).trimmed() == key) {
      return line.mid(equals + 1).trimmed();
    }
  }
  return std::nullopt;
}

std::optional<int> portIn(const QByteArray& text) {
  const std::optional<QByteArray> value = valueIn(text, kPortKey);
  bool ok = false;
  const int port = value ? value->toInt(&ok) : 0;
  if (!ok) return std::nullopt;
  return port;
}

// A folder's name in UTF-8, percent-encoded so that no byte of it can end the line or be trimmed
// away (a name may hold a line break, or end in a blank).
QByteArray encodedFolder(const QString& folder) { return folder.toUtf8().toPercentEncoding("/\\:._-~()"); }
QString decodedFolder(const QByteArray& value) { return QString::fromUtf8(QByteArray::fromPercentEncoding(value)); }

// Reads the state file and writes it again with `key` set to `value`, keeping what else the
// program keeps there; empty on success, else why not. A new file renamed into place: a link or
// a file planted there is replaced, never written through.
QString keepInState(const QString& path, const char* key, const QByteArray& value) {
  const QFileInfo info(path);
  QString why;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), true, why);
  QByteArray text;
  if (folder) why = readState(*folder, info.fileName(), text);
  if (!why.isEmpty()) return why;
  QByteArray kept("[General]\n");
  for (const char* known : {kPortKey, kBlockFolderKey}) {
    const std::optional<QByteArray> old = qstrcmp(known, key) == 0 ? value : valueIn(text, known);
    if (old) kept += QByteArray(known) + '=' + *old + '\n';
  }
  if (const QString failed = folder->replaceFile(info.fileName(), kept, false); !failed.isEmpty()) {
    return QStringLiteral("%1 cannot be written (%2)").arg(shownPath(path), failed);
  }
  return {};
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
  const QString why = keepInState(path, kPortKey, QByteArray::number(port));
  return why.isEmpty() ? why : QStringLiteral("the port in use cannot be remembered: %1").arg(why);
}

QString rememberedBlockFolder(const QString& path) {
  const QFileInfo info(path);
  QString why;
  QByteArray text;
  if (const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), false, why); folder) {
    why = readState(*folder, info.fileName(), text);
  }
  if (!why.isEmpty()) return {};
  const std::optional<QByteArray> value = valueIn(text, kBlockFolderKey);
  if (!value || value->isEmpty()) return {};
  const QString folder = decodedFolder(*value);
  return QFileInfo(folder).isDir() ? folder : QString();
}

QString rememberBlockFolder(const QString& folder, const QString& path) {
  const QString why = keepInState(path, kBlockFolderKey, encodedFolder(folder));
  return why.isEmpty() ? why : QStringLiteral("the folder of block files cannot be remembered: %1").arg(why);
}

}  // namespace pemaro
