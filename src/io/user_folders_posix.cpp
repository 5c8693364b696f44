#include <QDir>
#include <QStandardPaths>

#include "user_folders.h"

namespace pemaro {

namespace {

// A relative XDG variable is invalid by the XDG rules and is ignored like an unset one.
QString xdgFolder(const char* variable, const QString& fallback) {
  QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
  return QDir::homePath() + fallback;
}

}  // namespace

QString configHome() {
#if defined(Q_OS_MACOS)
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);  // ~/Library/Preferences
#else
  return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
#endif
}
QString stateHome() { return xdgFolder("XDG_STATE_HOME", QStringLiteral("/.local/state")); }

}  // namespace pemaro
