#include "port_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "history.h"

namespace pemaro {

namespace {
constexpr char kPortKey[] = "Port";
}

QString PortMemoryPath() { return StateDirectory() + QStringLiteral("/state.ini"); }

std::optional<int> RememberedPort(const PortNaming& naming, const QString& path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  const QSettings state(path, QSettings::IniFormat);
  bool ok = false;
  const int port = state.value(QLatin1String(kPortKey)).toInt(&ok);
  if (!ok) return std::nullopt;
  const std::string device = naming.DeviceFor(port);
  if (device.empty() || !QFileInfo::exists(QString::fromStdString(device))) return std::nullopt;
  return port;
}

QString RememberPort(int port, const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings state(path, QSettings::IniFormat);
  state.setValue(QLatin1String(kPortKey), port);
  state.sync();
  if (state.status() != QSettings::NoError) {
    return QStringLiteral("the port in use cannot be remembered: %1 cannot be written")
        .arg(QDir::toNativeSeparators(path));
  }
  return {};
}

}  // namespace pemaro
