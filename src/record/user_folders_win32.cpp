#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "user_folders.h"

namespace pemaro {

namespace {

QString folder(const char* variable, QStandardPaths::StandardLocation fallback) {
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::fromNativeSeparators(value);
  return QStandardPaths::writableLocation(fallback);
}

}  // namespace

// Settings roam with the user; the history and the remembered port belong to this machine.
QString configHome() { return folder("APPDATA", QStandardPaths::GenericConfigLocation); }
QString stateHome() { return folder("LOCALAPPDATA", QStandardPaths::GenericDataLocation); }

// Windows names files in UTF-16: every folder it gives can be named.
QString userFoldersProblem() { return {}; }
QString shownPath(const QString& path) { return QDir::toNativeSeparators(path); }
QString escapedBytes(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }
QString pathFromBytes(const QByteArray& bytes) { return QFile::decodeName(bytes); }
QByteArray fileNameBytes(const QString& path) { return QFile::encodeName(path); }
bool qtCanName(const QString&) { return true; }

}  // namespace pemaro
