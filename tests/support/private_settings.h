// A settings directory of our own for the life of the object, so that a technician's settings
// are neither read nor needed: XDG_CONFIG_HOME points at it while it lives.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace pemaro::test_support {

class PrivateSettings {
 public:
  PrivateSettings() : saved_(qgetenv("XDG_CONFIG_HOME")), hadSaved_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
  }
  ~PrivateSettings() {
    if (hadSaved_) {
      qputenv("XDG_CONFIG_HOME", saved_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;

  bool Ok() const { return dir_.isValid(); }
  QString Path() const { return dir_.path() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"); }

  // Replaces the settings file with this text.
  bool Write(const QString& text) {
    QDir(dir_.path()).mkpath(QStringLiteral("PemaroSetBand"));
    QFile file(Path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
  }
  bool PointCom1At(const std::string& device) {
    return Write(QStringLiteral("[Ports]\nCOM1=") + QString::fromStdString(device) + QStringLiteral("\n"));
  }

 private:
  QTemporaryDir dir_;
  QByteArray saved_;
  bool hadSaved_;
};

}  // namespace pemaro::test_support
