#include "settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <set>
#include <variant>

#include "com_port_names.h"
#include "port_devices.h"
#include "printable_text.h"
#include "regular_file.h"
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

// Why a port line whose text after '=' is `written` does not give the device it reads as; empty
// when it does, unquoted or as the text between its double quotes.
QString portValueProblem(const QString& written, const QString& device) {
  if (device == written) return {};
  const bool quoted = written.size() >= 2 && written.startsWith(QLatin1Char('"')) && written.endsWith(QLatin1Char('"'));
  if (quoted && device == written.mid(1, written.size() - 2)) return {};
  // In quotes a backslash still escapes, a quote still ends the text and the tool still trims
  // the device: quotes do not help there.
  const QString inner = quoted ? written.mid(1, written.size() - 2) : written;
  const bool quotesHelp =
      !inner.contains(QLatin1Char('\\')) && !inner.contains(QLatin1Char('"')) && inner == inner.trimmed();
  return QStringLiteral("is not used: the device reads as %1, not as written (%2)")
      .arg(quotedText(device),
           quotesHelp ? QStringLiteral("put it in double quotes")
                      : QStringLiteral("a backslash, a double quote or a space at either end cannot be part of a "
                                       "device path here: point a link of another name at the device"));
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

// A key or section name as QSettings reads it from an INI file: %XX and %UXXXX stand for the
// character of that code, a backslash separates a group from its key. The decoding follows
// QSettings' own, so that the scan below judges the key the tool will be given: QSettings has no
// call that decodes one key, and says of no key which line gave it. Should the two ever differ,
// the checks made after QSettings has read the file say so (a line it did not read as its key, a
// key no line gave) rather than let a port line pass unread.
QString iniDecoded(QByteArrayView raw) {
  const QString text = QString::fromUtf8(raw);
  QString result;
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar ch = text.at(i);
    if (ch == QLatin1Char('\\')) {
      result += QLatin1Char('/');
      ++i;
      continue;
    }
    if (ch != QLatin1Char('%') || i == text.size() - 1) {
      result += ch;
      ++i;
      continue;
    }
    qsizetype first = i + 1;
    qsizetype digits = 2;
    if (text.at(first) == QLatin1Char('U')) {
      ++first;
      digits = 4;
    }
    bool ok = false;
    const ushort code = first + digits > text.size() ? 0 : text.mid(first, digits).toUShort(&ok, 16);
    if (!ok) {
      result += QLatin1Char('%');
      ++i;
      continue;
    }
    result += QChar(code);
    i = first + digits;
  }
  return result;
}

// The ports 1..99 a key read as `path` (group/key) may be meant for, however it is written: any
// number in a key under a group that folds to "ports", or a number after letters that fold to
// "com" (any case, any width) elsewhere; stray zeros, spaces, signs and characters after the
// number do not hide it. "COM3 8" may mean COM3 or COM38: both.
std::set<int> portsMeantBy(const QString& path) {
  const auto numbers = [](const QString& text, std::set<int>& into) {
    QString first;
    QString all;
    bool inFirst = true;
    for (const QChar ch : text) {
      if (ch.isDigit()) {
        all += QChar(u'0' + ch.digitValue());
        if (inFirst) first += QChar(u'0' + ch.digitValue());
      } else if (!first.isEmpty()) {
        inFirst = false;
      }
    }
    for (const QString& digits : {first, all}) {
      const QString significant = QString(digits).remove(QRegularExpression(QStringLiteral("^0+")));
      if (significant.isEmpty() || significant.size() > 2) continue;
      into.insert(significant.toInt());
    }
  };
  const QStringList parts =
      path.normalized(QString::NormalizationForm_KC).toCaseFolded().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  std::set<int> ports;
  if (parts.isEmpty()) return ports;
  if (parts.front() == QLatin1String("ports")) {
    numbers(parts.mid(1).join(QLatin1Char('/')), ports);
    return ports;
  }
  for (const QString& part : parts) {
    QString letters;
    for (const QChar ch : part) {
      if (ch.isDigit()) break;
      if (ch.isLetter()) letters += ch;
    }
    if (letters == QLatin1String("com")) numbers(part, ports);
  }
  return ports;
}

// What the file says, line by line, that the tool would otherwise ignore without a word: keys it
// does not know, known keys in the wrong case or the wrong section, lines that are no setting.
// Each key is judged as QSettings reads it. QSettings cannot make these checks: it hands over a
// map, in which the last of two lines for a key has silently won, a key in the wrong case or
// section is simply another key, a line that is no setting is gone, and no key has a line number.
// The values themselves are read through QSettings; only a port's text as written is kept, to
// tell a device QSettings reads otherwise (at a ';', a backslash) from the one the line names.
struct IniScan {
  QStringList warnings;
  std::map<QString, int> lines;           // "ServiceModeWord", "Ports/COM3": the line it is set on
  std::map<QString, QString> portValues;  // "Ports/COM3": the text after its '=', trimmed
  // Lines meant for a port that the tool cannot use as written (a key in the wrong case or
  // written otherwise than COMn, a port line outside [Ports]): the port they name must not fall
  // back to its default device.
  std::map<int, QString> portErrors;
  QString twice;           // a setting given twice: which one is meant cannot be told
  std::set<QString> keys;  // every key a line gives, as QSettings reads it, comments included
  // Top-level settings whose line ends in a backslash: QSettings takes the next line into the
  // value ("VerifyAfterWrite=fal\" and "se" are read as false), which the line alone does not show.
  std::set<QString> runOn;
};

// A line meant for port n that is not read: said at start and stops transfers on that port.
template <class Holder>  // IniScan, ToolSettings
void addPortError(Holder& holder, int port, const QString& message) {
  holder.warnings << message;
  holder.portErrors.emplace(port, message);  // the first such line is the one reported
}

IniScan scanIni(const QByteArray& bytes, const QString& where) {
  IniScan scan;
  // The section as written and as QSettings reads it; both empty at the top of the file
  // ([General] in any case is the same, as QSettings has it).
  QString written;
  QString group;
  bool top = true;
  const QList<QByteArray> lines = bytes.split('\n');
  bool continued = false;  // the line before was a setting's and ended in a backslash
  for (qsizetype index = 0; index < lines.size(); ++index) {
    const int number = static_cast<int>(index) + 1;
    if (continued) {  // part of that setting's value, as QSettings reads it
      continued = lines[index].trimmed().endsWith('\\');
      continue;
    }
    // QSettings trims ASCII white space only: a wide space is part of the key.
    const QByteArray line = lines[index].trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    const QString at = QStringLiteral("%1:%2").arg(where).arg(number);
    if (line.startsWith('[') && line.endsWith(']')) {
      const QByteArray name = line.mid(1, line.size() - 2).trimmed();
      written = QString::fromUtf8(name);
      top = name.compare("general", Qt::CaseInsensitive) == 0;
      group = top ? QString() : name.compare("%general", Qt::CaseInsensitive) == 0 ? written.mid(1) : iniDecoded(name);
      if (top || written == QLatin1String(kPortsGroup)) continue;
      if (group == QLatin1String(kPortsGroup)) {
        scan.warnings << QStringLiteral("%1: the section is written [Ports], not [%2]; its port lines are not used")
                             .arg(at, written);
      } else if (written.compare(QLatin1String(kPortsGroup), Qt::CaseInsensitive) == 0) {
        scan.warnings
            << QStringLiteral("%1: the section is [Ports], not [%2]; its lines were ignored").arg(at, written);
      } else {
        scan.warnings
            << QStringLiteral("%1: unknown section [%2]; its lines were ignored (%3)").arg(at, written, knownKeys());
      }
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    const QByteArray rawKey = line.left(std::max<qsizetype>(equals, 0)).trimmed();
    const QString decoded = iniDecoded(rawKey);
    const QString path = top ? decoded : group + QLatin1Char('/') + decoded;
    if (line.startsWith('#')) {
      // A comment to the technician; QSettings keeps a key of it that nothing asks for.
      if (equals > 0) scan.keys.insert(path);
      continue;
    }
    if (equals <= 0) {
      scan.warnings << QStringLiteral("%1: not a setting (key=value); the line was ignored").arg(at);
      continue;
    }
    scan.keys.insert(path);
    const QString key = QString::fromUtf8(rawKey);
    // Said beside the key as written when QSettings reads it as another.
    const QString asWritten = top ? key : written + QLatin1Char('/') + key;
    const QString readAs = asWritten == path ? QString() : QStringLiteral(" (read as %1)").arg(path);
    const auto topKey = std::find_if(topKeys().begin(), topKeys().end(),
                                     [&](const QString& k) { return k.compare(decoded, Qt::CaseInsensitive) == 0; });
    const int comPort = portNumberOfKey(key);
    const bool portLine = written == QLatin1String(kPortsGroup) && comPort != 0;
    const std::set<int> ports = portLine ? std::set<int>{} : portsMeantBy(path);

    if (top && topKey != topKeys().end() && *topKey == decoded) {
      if (const auto seen = scan.lines.find(decoded); seen != scan.lines.end() && scan.twice.isEmpty()) {
        scan.twice = QStringLiteral(
                         "%1: %2 is given twice (lines %3 and %4): which one is meant cannot be told; "
                         "remove one")
                         .arg(at, decoded)
                         .arg(seen->second)
                         .arg(number);
      }
      scan.lines[decoded] = number;
      if (line.endsWith('\\')) {
        scan.runOn.insert(decoded);
        continued = true;
      }
    } else if (portLine) {
      if (const auto seen = scan.lines.find(path); seen != scan.lines.end()) {
        // Only the last line counts where the file is read: the first may be the radio meant.
        addPortError(scan, comPort,
                     QStringLiteral("%1: %2 is given twice (lines %3 and %4): which device is meant cannot be "
                                    "told; transfers on %5 stop until one line is removed")
                         .arg(at, path)
                         .arg(seen->second)
                         .arg(number)
                         .arg(key));
      }
      scan.lines[path] = number;
      scan.portValues[path] = QString::fromUtf8(line.mid(equals + 1).trimmed());
    } else if (!ports.empty()) {
      // Not read as the port's line, so the port would quietly open its default device:
      // another radio, perhaps.
      for (const int port : ports) {
        const QString n = QString::number(port);
        if (written == QLatin1String(kPortsGroup) && key.compare(QLatin1String("COM") + n, Qt::CaseInsensitive) == 0) {
          addPortError(scan, port,
                       QStringLiteral("%1: Ports/%2 is not used: the key is COM%3 (keys are case-sensitive); "
                                      "transfers on COM%3 stop until the line is corrected")
                           .arg(at, key, n));
        } else if (written == QLatin1String(kPortsGroup)) {
          addPortError(scan, port,
                       QStringLiteral("%1: Ports/%2%3 is not used: the key is COM%4, written exactly so; transfers "
                                      "on COM%4 stop until the line is corrected")
                           .arg(at, key, readAs, n));
        } else if (top) {
          addPortError(scan, port,
                       QStringLiteral("%1: %2%3 is not used: port lines belong under [Ports], as COM%4=<device>; "
                                      "transfers on COM%4 stop until the line is moved there")
                           .arg(at, key, readAs, n));
        } else {
          const bool miscased = written.compare(QLatin1String(kPortsGroup), Qt::CaseInsensitive) == 0;
          addPortError(scan, port,
                       QStringLiteral("%1: %2 under [%3]%4 is not used: port lines belong under [Ports], as "
                                      "COM%5=<device>%6; transfers on COM%5 stop until the line is corrected")
                           .arg(at, key, written, readAs, n,
                                miscased ? QStringLiteral(" (section names are case-sensitive)") : QString()));
        }
      }
    } else if (top && topKey != topKeys().end()) {
      scan.warnings << QStringLiteral("%1: %2%3 was ignored: the key is %4 (keys are case-sensitive)")
                           .arg(at, key, readAs, *topKey);
    } else if (top) {
      scan.warnings << QStringLiteral("%1: unknown key %2%3 was ignored; %4").arg(at, key, readAs, knownKeys());
    } else if (written == QLatin1String(kPortsGroup) && topKey != topKeys().end()) {
      scan.warnings
          << QStringLiteral("%1: %2 was ignored: it belongs at the top of the file, before [Ports]").arg(at, key);
    } else if (written == QLatin1String(kPortsGroup)) {
      scan.warnings
          << QStringLiteral("%1: Ports/%2%3 was ignored: not a port setting; use COM1 to COM99").arg(at, key, readAs);
    } else if (topKey != topKeys().end()) {
      scan.warnings << QStringLiteral("%1: %2 was ignored: it belongs at the top of the file, not under [%3]")
                           .arg(at, key, written);
    }
  }
  return scan;
}

}  // namespace

QString toolSettingsPath() { return configHome() + QStringLiteral("/PemaroSetBand/PemaroSetBand.conf"); }

ToolSettings loadToolSettings() {
  ToolSettings settings = loadToolSettings(toolSettingsPath());
  // Settings not found where they are must not pass for no settings: a port the technician named
  // would open its default device, another radio perhaps.
  if (const QString problem = userFoldersProblem(); !problem.isEmpty()) settings.error = problem;
  return settings;
}

ToolSettings loadToolSettings(const QString& path) {
  ToolSettings result;
  result.path = path;
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return result;

  const QString where = shownPath(path);
  // A FIFO would block the reader until someone writes into it, and a device is no settings
  // file: neither is opened. What is a regular file is the record's rule; a link that leads
  // nowhere, nothing there by that rule, is no missing settings file either.
  if (!info.exists() || !irregularFileProblem(path).isEmpty()) {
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
    result.error = QStringLiteral("%1: the settings file is too large to be one (over %2 KiB); it was not used")
                       .arg(where)
                       .arg(kMaxSettingsBytes / 1024);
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

  // The scan reads line by line; QSettings takes a line ending in a backslash, or one with an open
  // quote, on into the next. Where the two differ the scan has not said what the file means, so
  // a port line that is not read, or a port key that no line gives, stops its port.
  for (const auto& [key, line] : scan.lines) {
    if (file.contains(key)) continue;
    const QString message = QStringLiteral(
                                "%1:%2: %3 is not read as a setting: the line before it runs on into it "
                                "(a backslash at its end or an open quote)")
                                .arg(where)
                                .arg(line)
                                .arg(key);
    const QString portsPrefix = QLatin1String(kPortsGroup) + QLatin1Char('/');
    if (const int port = key.startsWith(portsPrefix) ? portNumberOfKey(key.mid(portsPrefix.size())) : 0; port != 0) {
      addPortError(result, port,
                   message + QStringLiteral("; transfers on COM%1 stop until that is corrected").arg(port));
    } else {
      result.warnings << message + QStringLiteral("; it keeps its default");
    }
  }
  for (const QString& key : file.allKeys()) {
    if (scan.keys.contains(key)) continue;
    for (const int port : portsMeantBy(key)) {
      if (result.portErrors.contains(port)) continue;
      addPortError(result, port,
                   QStringLiteral("%1: %2 is read from no line of its own: a line runs on into the next (a backslash "
                                  "at its end or an open quote); transfers on COM%3 stop until that is corrected")
                       .arg(where, key)
                       .arg(port));
    }
  }

  if (file.contains(QLatin1String(kServiceModeWordKey))) {
    const QString word = valueText(file.value(QLatin1String(kServiceModeWordKey)));
    const QByteArray utf8 = word.toUtf8();
    const auto made = ServiceModeWord::make(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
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
    if (scan.runOn.count(QLatin1String(key)) != 0) {
      // What the next line makes of the value is not what the technician reads on this one.
      result.warnings << QStringLiteral(
                             "%1: %2 runs on into the next line (a backslash at its end), so what it says cannot "
                             "be told; it keeps its default, %3")
                             .arg(at(QLatin1String(key)), QLatin1String(key),
                                  *value ? QStringLiteral("true") : QStringLiteral("false"));
      continue;
    }
    const QString text = valueText(file.value(QLatin1String(key))).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("false")) {
      *value = text == QLatin1String("true");
    } else {
      // A value that says neither keeps the default: "no" must not pass for false where false
      // gives up the backup or the read-back.
      result.warnings << QStringLiteral("%1: %2 must be true or false; it keeps its default, %3")
                             .arg(at(QLatin1String(key)), QLatin1String(key),
                                  *value ? QStringLiteral("true") : QStringLiteral("false"));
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
    // QSettings ends a value at ';' (a comment) and reads backslashes as escapes: a device read
    // otherwise than it is written is another device, perhaps another radio's.
    const QString portKey = QLatin1String(kPortsGroup) + QLatin1Char('/') + key;
    // A key that no line of its own gives has its error already.
    const auto written = scan.portValues.find(portKey);
    if (const QString problem =
            written == scan.portValues.end() ? QString() : portValueProblem(written->second, device);
        !problem.isEmpty()) {
      addPortError(result, number,
                   QStringLiteral("%1: Ports/%2 %3; transfers on %2 stop until the line is corrected")
                       .arg(at(portKey), key, problem));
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
