#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "printable_text.h"
#include "user_folders.h"

namespace pemaro {

namespace {

struct Folder {
  QString path;     // what Qt is given
  QString problem;  // why the folder cannot be used; empty when it can
};

std::mutex& foldersMutex() {
  static std::mutex mutex;
  return mutex;
}
// Folders reached through /proc/self/fd (or not at all), by the path Qt is given: their own name.
std::map<QString, QString>& shownFolders() {
  static std::map<QString, QString> folders;
  return folders;
}

// A folder named by `bytes` (from `variable`), which Qt cannot name when they are no UTF-8: then
// a descriptor kept open for the life of the program names it as /proc/self/fd/N. The same
// bytes give the same folder each time.
Folder folderOf(const char* variable, const QByteArray& bytes) {
  const QString decoded = QFile::decodeName(bytes);
  if (QFile::encodeName(decoded) == bytes) return {decoded, {}};
  static std::map<QByteArray, Folder> opened;
  const std::lock_guard lock(foldersMutex());
  if (const auto found = opened.find(bytes); found != opened.end()) return found->second;
  Folder folder;
#if defined(Q_OS_LINUX)
  const int fd = ::open(bytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) folder.path = QStringLiteral("/proc/self/fd/%1").arg(fd);
  if (fd >= 0 && !QDir(folder.path).exists()) {
    ::close(fd);
    folder.path.clear();
  }
  if (folder.path.isEmpty()) {
    folder.problem =
        QStringLiteral(
            "%1=%2: the folder's name is not UTF-8, and it cannot be opened by its bytes (%3); create it, "
            "or set %1 to another folder")
            .arg(QLatin1String(variable), escapedBytes(bytes),
                 fd >= 0 ? QStringLiteral("/proc is not mounted") : QString::fromLocal8Bit(std::strerror(error)));
  }
#else
  folder.problem = QStringLiteral("%1=%2: the folder's name is not UTF-8; set %1 to another folder")
                       .arg(QLatin1String(variable), escapedBytes(bytes));
#endif
  // Where the folder cannot be used, a path under /proc/self/fd that cannot exist: whatever is
  // still tried there fails, and never lands in a folder of a similar name.
  if (folder.path.isEmpty()) folder.path = QStringLiteral("/proc/self/fd/unusable-%1").arg(opened.size());
  shownFolders()[folder.path] = escapedBytes(bytes);
  opened[bytes] = folder;
  return folder;
}

// A relative XDG variable is invalid by the XDG rules and is ignored like an unset one.
Folder xdgFolder(const char* variable, const QString& fallback) {
  const QByteArray value = qgetenv(variable);
  if (value.startsWith('/')) return folderOf(variable, value);
  const QByteArray home = qgetenv("HOME");
  if (home.isEmpty()) return {QDir::homePath() + fallback, {}};
  Folder folder = folderOf("HOME", home);
  folder.path += fallback;
  return folder;
}

Folder configFolder() {
#if defined(Q_OS_MACOS)
  return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), {}};  // ~/Library/Preferences
#else
  return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
#endif
}
Folder stateFolder() { return xdgFolder("XDG_STATE_HOME", QStringLiteral("/.local/state")); }

}  // namespace

QString configHome() { return configFolder().path; }
QString stateHome() { return stateFolder().path; }

QString userFoldersProblem() {
  const QString config = configFolder().problem;
  return config.isEmpty() ? stateFolder().problem : config;
}

namespace {
// A byte of a name that is no UTF-8, kept by pathFromBytes as a character of its own.
bool keptByte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }
}  // namespace

QString shownPath(const QString& path) {
  if (!qtCanName(path)) return escapedBytes(fileNameBytes(path));
  const std::lock_guard lock(foldersMutex());
  for (const auto& [folder, shown] : shownFolders()) {
    if (path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/')))
      return shown + QDir::toNativeSeparators(path.mid(folder.size()));
  }
  return QDir::toNativeSeparators(path);
}

QString escapedBytes(const QByteArray& bytes) {
  // The walk of pathFromBytes: each byte it keeps as itself is written \xHH, the text between
  // such bytes with its control characters escaped.
  QString text;
  QString run;
  for (const QChar c : pathFromBytes(bytes)) {
    if (!keptByte(c)) {
      run += c;
      continue;
    }
    text += printableText(std::exchange(run, {}));
    text += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
  }
  return text + printableText(run);
}

QString pathFromBytes(const QByteArray& bytes) {
  QString path;
  qsizetype at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (at + length <= bytes.size() && QByteArrayView(bytes).sliced(at, length).isValidUtf8()) {
      path += QString::fromUtf8(bytes.sliced(at, length));
      at += length;
    } else {
      path += QChar(static_cast<char16_t>(0xDC00 + lead));
      ++at;
    }
  }
  return path;
}

QByteArray fileNameBytes(const QString& path) {
  if (qtCanName(path)) return QFile::encodeName(path);
  QByteArray bytes;
  qsizetype run = 0;  // where the text since the last kept byte starts
  for (qsizetype i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !keptByte(path.at(i))) continue;
    bytes += QFile::encodeName(path.mid(run, i - run));
    if (i < path.size()) bytes += static_cast<char>(path.at(i).unicode() - 0xDC00);
    run = i + 1;
  }
  return bytes;
}

bool qtCanName(const QString& path) { return std::none_of(path.begin(), path.end(), keptByte); }

}  // namespace pemaro
