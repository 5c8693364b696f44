#include <QDir>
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

}  // namespace pemaro
