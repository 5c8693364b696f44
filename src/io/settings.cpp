#include "settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <variant>

#include "port_name.h"
#include "port_naming.h"
#include "service_mode_word.h"
#include "user_folders.h"

namespace pemaro {

namespace {

constexpr char kServiceModeWordKey[] = "ServiceModeWord";
constexpr char kPortsGroup[] = "Ports";
constexpr char kVerifyAfterWriteKey[] = "VerifyAfterWrite";
constexpr char kBackupBeforeWriteKey[] = "BackupBeforeWrite";
constexpr char kTraceKey[] = "Trace";

// An unquoted INI value with commas comes back as a list; a device path is one string.
QString valueText(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

// "COM" and a port number 1..99 written without leading zeros, as the port list shows it.
int portNumberOfKey(const QString& key) { return portNumberOf(key).value_or(0); }

constexpr qint64 kMaxSettingsBytes = 64 * 1024;

// UTF-8 text without NUL bytes.
bool isText(const QByteArray& bytes) {
  if (bytes.contains('\0')) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(bytes);
  return !decoder.hasError();
}

const QStringList& topKeys() {
  static const QStringList keys{QLatin1String(kServiceModeWordKey), QLatin1String(kVerifyAfterWriteKey),
                                QLatin1String(kBackupBeforeWriteKey), QLatin1String(kTraceKey)};
  return keys;
}

QString knownKeys() {
  return QStringLiteral("the tool knows %1 at the top of the file and COM1 to COM99 under [Ports]")
      .arg(topKeys().join(QStringLiteral(", ")));
}

// What the file says, line by line, that the tool would otherwise ignore without a word: keys it
// does not know, known keys in the wrong case or the wrong section, lines that are no setting.
struct IniScan {
  QStringList warnings;
  std::map<QString, int> lines;  // "ServiceModeWord", "Ports/COM3": the line it is set on
  // Lines meant for a port that the tool cannot use as written (a key in the wrong case, a port
  // line outside [Ports]): the port they name must not fall back to its default device.
  std::map<int, QString> portErrors;
  QString twice;  // a setting given twice: which one is meant cannot be told
};

// A line meant for port n that is not read: said at start and stops transfers on that port.
void addPortError(IniScan& scan, int port, const QString& message) {
  scan.warnings << message;
  scan.portErrors.emplace(port, message);  // the first such line is the one reported
}

IniScan scanIni(const QByteArray& bytes, const QString& where) {
  static const QRegularExpression comPattern(QStringLiteral("^COM([1-9][0-9]?)$"),
                                             QRegularExpression::CaseInsensitiveOption);
  IniScan scan;
  QString section;  // empty: the top of the file ([General] is the same)
  bool knownSection = true;
  bool portsMiscased = false;  // in [ports], [PORTS] ...: meant as [Ports], but not read
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype index = 0; index < lines.size(); ++index) {
    const int number = static_cast<int>(index) + 1;
    const QString line = QString::fromUtf8(lines[index]).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    const QString at = QStringLiteral("%1:%2").arg(where).arg(number);
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      section = line.mid(1, line.size() - 2).trimmed();
      if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) section.clear();
      knownSection = section.isEmpty() || section == QLatin1String(kPortsGroup);
      portsMiscased = !knownSection && section.compare(QLatin1String(kPortsGroup), Qt::CaseInsensitive) == 0;
      if (!knownSection) {
        scan.warnings
            << (portsMiscased
                    ? QStringLiteral("%1: the section is [Ports], not [%2]; its lines were ignored").arg(at, section)
                    : QStringLiteral("%1: unknown section [%2]; its lines were ignored (%3)")
                          .arg(at, section, knownKeys()));
      }
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) {
      scan.warnings << QStringLiteral("%1: not a setting (key=value); the line was ignored").arg(at);
      continue;
    }
    const QString key = line.left(equals).trimmed();
    const auto topKey = std::find_if(topKeys().begin(), topKeys().end(),
                                     [&](const QString& k) { return k.compare(key, Qt::CaseInsensitive) == 0; });
    const QRegularExpressionMatch com = comPattern.match(key);
    if (section.isEmpty()) {
      if (topKey != topKeys().end() && *topKey == key) {
        if (const auto seen = scan.lines.find(key); seen != scan.lines.end() && scan.twice.isEmpty()) {
          scan.twice = QStringLiteral(
                           "%1: %2 is given twice (lines %3 and %4): which one is meant cannot be told; "
                           "remove one")
                           .arg(at, key)
                           .arg(seen->second)
                           .arg(number);
        }
        scan.lines[key] = number;
      } else if (topKey != topKeys().end()) {
        scan.warnings
            << QStringLiteral("%1: %2 was ignored: the key is %3 (keys are case-sensitive)").arg(at, key, *topKey);
      } else if (com.hasMatch()) {
        addPortError(scan, com.captured(1).toInt(),
                     QStringLiteral("%1: %2 is not used: port lines belong under [Ports], as COM%3=<device>; "
                                    "transfers on COM%3 stop until the line is moved there")
                         .arg(at, key, com.captured(1)));
      } else {
        scan.warnings << QStringLiteral("%1: unknown key %2 was ignored; %3").arg(at, key, knownKeys());
      }
    } else if (section == QLatin1String(kPortsGroup)) {
      if (com.hasMatch() && key.startsWith(QLatin1String("COM"))) {
        const QString name = QLatin1String(kPortsGroup) + QLatin1Char('/') + key;
        if (const auto seen = scan.lines.find(name); seen != scan.lines.end()) {
          // Only the last line counts where the file is read: the first may be the radio meant.
          addPortError(scan, com.captured(1).toInt(),
                       QStringLiteral("%1: %2 is given twice (lines %3 and %4): which device is meant cannot be "
                                      "told; transfers on %5 stop until one line is removed")
                           .arg(at, name)
                           .arg(seen->second)
                           .arg(number)
                           .arg(key));
        }
        scan.lines[name] = number;
      } else if (com.hasMatch()) {
        // Not read, so the port would quietly open its default device: another radio, perhaps.
        addPortError(scan, com.captured(1).toInt(),
                     QStringLiteral("%1: Ports/%2 is not used: the key is COM%3 (keys are case-sensitive); "
                                    "transfers on COM%3 stop until the line is corrected")
                         .arg(at, key, com.captured(1)));
      } else if (topKey != topKeys().end()) {
        scan.warnings
            << QStringLiteral("%1: %2 was ignored: it belongs at the top of the file, before [Ports]").arg(at, key);
      } else {
        scan.warnings << QStringLiteral("%1: Ports/%2 was ignored: not a port setting; use COM1 to COM99").arg(at, key);
      }
    } else if (portsMiscased && com.hasMatch()) {
      addPortError(
          scan, com.captured(1).toInt(),
          QStringLiteral("%1: %2 under [%3] is not used: port lines belong under [Ports], as COM%4=<device> "
                         "(section names are case-sensitive); transfers on COM%4 stop until the line is corrected")
              .arg(at, key, section, com.captured(1)));
    } else if (topKey != topKeys().end()) {
      scan.warnings << QStringLiteral("%1: %2 was ignored: it belongs at the top of the file, not under [%3]")
                           .arg(at, key, section);
    }
  }
  return scan;
}

}  // namespace

QString toolSettingsPath() { return configHome() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"); }

ToolSettings loadToolSettings() { return loadToolSettings(toolSettingsPath()); }

ToolSettings loadToolSettings(const QString& path) {
  ToolSettings result;
  result.path = path;
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return result;

  const QString where = QDir::toNativeSeparators(path);
  // A FIFO would block the reader until someone writes into it, and a device is no settings
  // file: neither is opened.
  if (!info.isFile()) {
    result.error =
        QStringLiteral("%1: the settings file is not a regular file (a FIFO, a device or a folder); it was not read")
            .arg(where);
    return result;
  }
  QFile raw(path);
  if (!raw.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("%1: the settings file cannot be read: %2").arg(where, raw.errorString());
    return result;
  }
  const QByteArray bytes = raw.read(kMaxSettingsBytes + 1);
  if (bytes.size() > kMaxSettingsBytes) {
    result.error =
        QStringLiteral("%1: the settings file is too large to be one (over 64 KiB); it was not used").arg(where);
    return result;
  }
  if (!isText(bytes)) {
    result.error =
        QStringLiteral("%1: the settings file is not text (it holds binary data); it was not used").arg(where);
    return result;
  }
  const IniScan scan = scanIni(bytes, where);
  result.warnings = scan.warnings;
  result.portErrors = scan.portErrors;
  if (!scan.twice.isEmpty()) {
    result.error = scan.twice;
    return result;
  }

  QSettings file(path, QSettings::IniFormat);
  if (file.status() != QSettings::NoError) {
    result.error = QStringLiteral("%1: the settings file cannot be read").arg(where);
    return result;
  }
  const auto at = [&](const QString& key) {
    const auto line = scan.lines.find(key);
    return line == scan.lines.end() ? where : QStringLiteral("%1:%2").arg(where).arg(line->second);
  };

  if (file.contains(QLatin1String(kServiceModeWordKey))) {
    const QString word = valueText(file.value(QLatin1String(kServiceModeWordKey)));
    const QByteArray utf8 = word.toUtf8();
    const auto made = ServiceModeWord::Make(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (const auto* valid = std::get_if<ServiceModeWord>(&made)) {
      result.serviceModeWord = *valid;
    } else {
      // The word is a service secret: the message never repeats it.
      result.error = QStringLiteral("%1: %2 must be exactly 7 capital letters A to Z")
                         .arg(at(QLatin1String(kServiceModeWordKey)), QLatin1String(kServiceModeWordKey));
    }
  }

  for (const auto& [key, value] :
       {std::pair{kVerifyAfterWriteKey, &result.verifyAfterWrite},
        std::pair{kBackupBeforeWriteKey, &result.backupBeforeWrite}, std::pair{kTraceKey, &result.trace}}) {
    if (!file.contains(QLatin1String(key))) continue;
    const QString text = valueText(file.value(QLatin1String(key))).trimmed().toLower();
    if (text == QLatin1String("true")) {
      *value = true;
    } else if (text != QLatin1String("false")) {
      result.warnings << QStringLiteral("%1: %2 must be true or false; it is taken as false")
                             .arg(at(QLatin1String(key)), QLatin1String(key));
    }
  }

  file.beginGroup(QLatin1String(kPortsGroup));
  for (const QString& key : file.childKeys()) {
    const int number = portNumberOfKey(key);
    if (number == 0) continue;  // the scan has said what is wrong with it
    const QString device = valueText(file.value(key)).trimmed();
    if (device.isEmpty()) {
      const QString message = QStringLiteral("%1: Ports/%2 is empty; give the device path, e.g. /dev/ttyUSB0")
                                  .arg(at(QLatin1String(kPortsGroup) + QLatin1Char('/') + key), key);
      result.warnings << message;
      result.portErrors.emplace(number, message);
      continue;
    }
    result.portDevices[number] = device.toStdString();
  }
  file.endGroup();
  return result;
}

PortDevice deviceForPort(const ToolSettings& settings, int port) {
  if (const auto problem = settings.portErrors.find(port); problem != settings.portErrors.end()) {
    return {{}, problem->second};
  }
  return {PortNaming(settings.portDevices).deviceFor(port), {}};
}

}  // namespace pemaro
