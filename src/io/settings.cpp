#include "settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "transfer_machine.h"

namespace pemaro {

namespace {

constexpr char kServiceModeWordKey[] = "ServiceModeWord";
constexpr char kPortsGroup[] = "Ports";
constexpr char kVerifyAfterWriteKey[] = "VerifyAfterWrite";
constexpr char kBackupBeforeWriteKey[] = "BackupBeforeWrite";

QString ConfigHome() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored like an unset one.
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
#else
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

// An unquoted INI value with commas comes back as a list; a device path is one string.
QString ValueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

// "COM" and a port number 1..99 written without leading zeros, as the port list shows it.
int PortNumberOfKey(const QString& key) {
  static const QRegularExpression pattern(QStringLiteral("^COM([1-9][0-9]?)$"));
  const QRegularExpressionMatch match = pattern.match(key);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

}  // namespace

QString ToolSettingsPath() {
  return ConfigHome() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf");
}

ToolSettings LoadToolSettings() { return LoadToolSettings(ToolSettingsPath()); }

ToolSettings LoadToolSettings(const QString& path) {
  ToolSettings result;
  result.serviceModeWord = std::string(kDefaultServiceModeWord);
  result.path = path;
  if (!QFileInfo::exists(path)) return result;

  QStringList errors;
  const QString where = QDir::toNativeSeparators(path);
  QSettings file(path, QSettings::IniFormat);
  if (file.status() != QSettings::NoError) {
    result.error = QStringLiteral("%1: the settings file cannot be read").arg(where);
    return result;
  }

  if (file.contains(QLatin1String(kServiceModeWordKey))) {
    const QString word = ValueText(file.value(QLatin1String(kServiceModeWordKey)));
    const QByteArray bytes = word.toUtf8();
    if (IsValidServiceModeWord(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
      result.serviceModeWord = bytes.toStdString();
    } else {
      // The word is a service secret: the message never repeats it.
      errors << QStringLiteral("%1: %2 must be exactly 7 capital letters A to Z")
                    .arg(where, QLatin1String(kServiceModeWordKey));
    }
  }

  for (const auto& [key, value] : {std::pair{kVerifyAfterWriteKey, &result.verifyAfterWrite},
                                    std::pair{kBackupBeforeWriteKey, &result.backupBeforeWrite}}) {
    if (!file.contains(QLatin1String(key))) continue;
    const QString text = ValueText(file.value(QLatin1String(key))).trimmed().toLower();
    if (text == QLatin1String("true")) {
      *value = true;
    } else if (text != QLatin1String("false")) {
      errors << QStringLiteral("%1: %2 must be true or false").arg(where, QLatin1String(key));
    }
  }

  file.beginGroup(QLatin1String(kPortsGroup));
  // Nested groups (Ports/COM3/x) are no port setting either.
  for (const QString& group : file.childGroups()) {
    errors << QStringLiteral("%1: %2/%3 is not a port setting; use Ports/COM1 to Ports/COM99")
                  .arg(where, QLatin1String(kPortsGroup), group);
  }
  for (const QString& key : file.childKeys()) {
    const QString fullKey = QLatin1String(kPortsGroup) + QLatin1Char('/') + key;
    const int number = PortNumberOfKey(key);
    if (number == 0) {
      errors << QStringLiteral("%1: %2 is not a port setting; use Ports/COM1 to Ports/COM99").arg(where, fullKey);
      continue;
    }
    const QString device = ValueText(file.value(key)).trimmed();
    if (device.isEmpty()) {
      errors << QStringLiteral("%1: %2 is empty; give the device path, e.g. /dev/ttyUSB0").arg(where, fullKey);
      continue;
    }
    result.portDevices[number] = device.toStdString();
  }
  file.endGroup();

  result.error = errors.join(QLatin1Char('\n'));
  return result;
}

}  // namespace pemaro
