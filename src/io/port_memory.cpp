#include "port_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "history.h"
#include "state_file.h"
#include "user_folders.h"

namespace pemaro {

namespace {

constexpr char kPortKey[] = "Port";
// It holds one number: anything larger is not the program's.
constexpr qint64 kMaxStateBytes = 64 * 1024;

// Why the state file may not be handed to QSettings (which reads a FIFO until it hangs and a
// device without end); empty when it is a regular file of a sensible size, or missing.
QString stateFileProblem(const QString& path) {
  if (QString problem = irregularFileProblem(path); !problem.isEmpty()) return problem;
  const QFileInfo info(path);
  if (info.exists() && info.size() > kMaxStateBytes) {
    return QStringLiteral("%1 is over %2 KiB, too large to be the program's")
        .arg(shownPath(path))
        .arg(kMaxStateBytes / 1024);
  }
  return {};
}

}  // namespace

QString portMemoryPath() { return stateDirectory() + QStringLiteral("/state.ini"); }

std::optional<int> rememberedPort(const PortNaming& naming, const QString& path, QString* problem) {
  if (const QString why = stateFileProblem(path); !why.isEmpty()) {
    if (problem) *problem = QStringLiteral("the port in use last time is not known: %1; it was not read").arg(why);
    return std::nullopt;
  }
  if (!QFileInfo(path).isFile()) return std::nullopt;
  const QSettings state(path, QSettings::IniFormat);
  bool ok = false;
  const int port = state.value(QLatin1String(kPortKey)).toInt(&ok);
  if (!ok) return std::nullopt;
  const std::string device = naming.deviceFor(port);
  if (!deviceExists(device)) return std::nullopt;
  return port;
}

QString rememberPort(int port, const QString& path) {
  if (const QString why = stateFileProblem(path); !why.isEmpty()) {
    return QStringLiteral("the port in use cannot be remembered: %1").arg(why);
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings state(path, QSettings::IniFormat);
  state.setValue(QLatin1String(kPortKey), port);
  state.sync();
  if (state.status() != QSettings::NoError) {
    return QStringLiteral("the port in use cannot be remembered: %1 cannot be written").arg(shownPath(path));
  }
  return {};
}

}  // namespace pemaro
