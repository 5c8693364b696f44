// A settings directory and a state directory (history, remembered port) of our own for the life
// of the object, so that a technician's settings are neither read nor needed and their history
// and state are neither read nor written: XDG_CONFIG_HOME and XDG_STATE_HOME point at them while
// it lives.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace pemaro::test_support {

class PrivateSettings {
 public:
  PrivateSettings() {
    Point("XDG_CONFIG_HOME", ConfigHome(), savedConfig_);
    Point("XDG_STATE_HOME", StateHome(), savedState_);
  }
  ~PrivateSettings() {
    Restore("XDG_CONFIG_HOME", savedConfig_);
    Restore("XDG_STATE_HOME", savedState_);
  }
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;

  bool Ok() const { return dir_.isValid(); }
  // The settings file, at <XDG_CONFIG_HOME>/PemaroSetBand/PemaroSetBand.conf.
  QString Path() const { return ConfigHome() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"); }
  // Where the history and the remembered port go: <XDG_STATE_HOME>/PemaroSetBand.
  QString StateDirectory() const { return StateHome() + QStringLiteral("/PemaroSetBand"); }

  // Replaces the settings file with this text.
  bool Write(const QString& text) {
    QDir().mkpath(ConfigHome() + QStringLiteral("/PemaroSetBand"));
    QFile file(Path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
  }
  bool PointCom1At(const std::string& device) {
    return Write(QStringLiteral("[Ports]\nCOM1=") + QString::fromStdString(device) + QStringLiteral("\n"));
  }

 private:
  QString ConfigHome() const { return dir_.path() + QStringLiteral("/config"); }
  QString StateHome() const { return dir_.path() + QStringLiteral("/state"); }

  static void Point(const char* name, const QString& path, std::optional<QByteArray>& saved) {
    if (qEnvironmentVariableIsSet(name)) saved = qgetenv(name);
    QDir().mkpath(path);
    qputenv(name, QFile::encodeName(path));
  }
  static void Restore(const char* name, const std::optional<QByteArray>& saved) {
    if (saved) {
      qputenv(name, *saved);
    } else {
      qunsetenv(name);
    }
  }

  QTemporaryDir dir_;
  std::optional<QByteArray> savedConfig_;
  std::optional<QByteArray> savedState_;
};

}  // namespace pemaro::test_support
