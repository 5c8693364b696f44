/*
 * Turns a band block into versioned JSON text and back, and puts that text on the disk under a new
 * name. Reading narrows step by step: size, JSON form, format and version, the set of keys, then
 * each value; the first failure ends it with a reason. The block's bytes are the authority:
 * edition and limits are derived from them when writing, and derived again for comparison when
 * reading. Writing refuses a name already taken, then goes through QSaveFile, or on Unix through
 * writeByBytes for a name Qt cannot express.
 */
#include "block_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <map>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "band_codec.h"
#include "com_port_names.h"
#include "hex_text.h"
#include "history.h"
#include "printable_text.h"
#include "regular_file.h"
#include "strict_json.h"
#include "user_folders.h"

namespace pemaro {

namespace {

constexpr char kFormat[] = "pemarosetband-block";

QJsonObject limitsJson(const BandLimits& limits) {
  return QJsonObject{{QStringLiteral("low"), limits.low}, {QStringLiteral("high"), limits.high}};
}

bool isWholeNumber(const QJsonValue& value) {
  return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

// The highest limit a band block can hold (every nibble 0xF: 1665 MHz).
constexpr int kHighestLimit = 1665;

// A limit exactly as the file writes it: digits only, within what a block can hold. The JSON
// value alone will not do: 1e3 is 1000 there, and 4294967440 would pass for 144 as an int.
std::optional<int> limitFrom(const QByteArray& text) {
  // Four characters are enough for 1665 and keep toInt() far from overflow. A sign, point or
  // exponent fails the digit test; "1665" passes and "1666" fails at the last line.
  if (text.isEmpty() || text.size() > 4) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int value = text.toInt();
  return value <= kHighestLimit ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

QByteArray blockFileJson(const BlockFile& file) {
  const BandView view = decodeBands(file.block);
  // An empty edition, port or device and an invalid time become null instead of being left out,
  // since readBlockFile refuses a file that lacks a key.
  const QString edition = exactEditionName(file.block);
  const QJsonObject json{
      {QStringLiteral("format"), QLatin1String(kFormat)},
      {QStringLiteral("version"), kBlockFileVersion},
      {QStringLiteral("block"), hexText(file.block)},
      {QStringLiteral("edition"), edition.isEmpty() ? QJsonValue() : QJsonValue(edition)},
      {QStringLiteral("vhf"), limitsJson(view.limits[0])},
      {QStringLiteral("uhf"), limitsJson(view.limits[1])},
      {QStringLiteral("port"), file.port.isEmpty() ? QJsonValue() : QJsonValue(file.port)},
      {QStringLiteral("device"), file.device.isEmpty() ? QJsonValue() : QJsonValue(file.device)},
      {QStringLiteral("readAt"),
       file.time.isValid() ? QJsonValue(file.time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue()},
  };
  return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

BlockFileRead readBlockFile(const QString& path) {
  const QString name = printableText(shownPath(path));
  const auto refuse = [&](const QString& why) {
    return BlockFileRead{std::nullopt, name + QStringLiteral(": ") + why};
  };
  QFile source(path);
  QString problem;
  switch (openStateFile(source, QIODevice::ReadOnly, problem)) {
    case FileOpen::Missing: return refuse(QStringLiteral("no such file"));
    // This reason is passed on without the name prefix that refuse() puts before the others.
    case FileOpen::Refused: return {std::nullopt, printableText(problem)};
    case FileOpen::Opened: break;
  }
  // One byte past the limit tells a file that is too long without reading all of it.
  const QByteArray bytes = source.read(kBlockFileMaxBytes + 1);
  if (bytes.size() > kBlockFileMaxBytes)
    return refuse(QStringLiteral("larger than %1 bytes: no block file").arg(kBlockFileMaxBytes));
  const StrictJson strict = strictJsonObject(bytes);
  if (strict.problem == StrictJson::Problem::NotObject)
    return refuse(QStringLiteral("not a block file (no JSON object)"));
  if (!strict.error.isEmpty()) return refuse(strict.error);
  const QJsonObject& json = strict.object;
  // A missing key gives an undefined value, which differs from the string as well, so no separate
  // test for its presence is needed.
  if (json.value(QStringLiteral("format")) != QJsonValue(QLatin1String(kFormat)))
    return refuse(QStringLiteral("not a block file (\"format\" is not \"%1\")").arg(QLatin1String(kFormat)));
  const QJsonValue version = json.value(QStringLiteral("version"));
  // Checked before the keys, so that a file of another version is reported as such and not as one
  // with unknown or missing keys.
  if (!isWholeNumber(version) || version.toInteger() != kBlockFileVersion)
    return refuse(QStringLiteral("version %1 of the block file format; this program reads version %2")
                      .arg(isWholeNumber(version) ? QString::number(version.toInteger()) : QStringLiteral("(none)"))
                      .arg(kBlockFileVersion));
  static const QSet<QString> kKeys{QStringLiteral("format"),  QStringLiteral("version"), QStringLiteral("block"),
                                   QStringLiteral("edition"), QStringLiteral("vhf"),     QStringLiteral("uhf"),
                                   QStringLiteral("port"),    QStringLiteral("device"),  QStringLiteral("readAt")};
  // This loop finds keys too many and the next one keys too few; together they make the set exact.
  // A key whose value is null counts as present.
  for (const QString& key : json.keys()) {
    if (!kKeys.contains(key)) return refuse(QStringLiteral("unknown key %1").arg(quotedText(key)));
  }
  for (const QString& key : kKeys) {
    if (!json.contains(key)) return refuse(QStringLiteral("\"%1\" is missing").arg(key));
  }

  BlockFile file;
  const QJsonValue blockText = json.value(QStringLiteral("block"));
  const auto bytesOfBlock = blockText.isString() ? bytesFromHexText(blockText.toString()) : std::nullopt;
  // The length must be settled before the copy below, because file.block has a fixed size and
  // std::copy checks no bounds.
  if (!bytesOfBlock || bytesOfBlock->size() != kBandBlockLength)
    return refuse(QStringLiteral("\"block\" must be the %1 bytes of the band block as %2 lower-case hex digits")
                      .arg(kBandBlockLength)
                      .arg(2 * kBandBlockLength));
  std::copy(bytesOfBlock->begin(), bytesOfBlock->end(), file.block.begin());

  // What the file says about the block must be what the block is: an edited edition or limit
  // would otherwise be shown for bytes that say something else.
  const QString edition = exactEditionName(file.block);
  const QJsonValue stated = json.value(QStringLiteral("edition"));
  // Null agrees only with a block that has no edition; beside a block that has one it is refused
  // like a wrong name.
  if (!(stated.isNull() && edition.isEmpty()) && stated != QJsonValue(edition)) {
    return refuse(QStringLiteral("\"edition\" says %1, but the block is %2")
                      .arg(stated.isString() ? quotedText(stated.toString()) : QStringLiteral("something else"),
                           edition.isEmpty() ? QStringLiteral("no edition") : edition));
  }
  const BandView view = decodeBands(file.block);
  // The numbers as the file spells them, looked up by a path such as "vhf/low"; the parsed values
  // no longer tell 1e3 from 1000.
  const std::map<QString, QByteArray> numbers = numberTexts(bytes);
  const char* const bands[] = {"vhf", "uhf"};
  for (std::size_t band = 0; band < 2; ++band) {
    const QString bandName = QLatin1String(bands[band]);
    const QJsonValue value = json.value(bandName);
    const QJsonObject object = value.toObject();
    // Two members, with both low and high among them as numbers, leave no room for a third key.
    if (!value.isObject() || object.size() != 2 || !object.value(QStringLiteral("low")).isDouble() ||
        !object.value(QStringLiteral("high")).isDouble())
      return refuse(QStringLiteral("\"%1\" must be {\"low\": MHz, \"high\": MHz}").arg(bandName));
    BandLimits limits;
    for (const auto& [key, limit] : {std::pair{"low", &limits.low}, std::pair{"high", &limits.high}}) {
      const auto found = numbers.find(bandName + QLatin1Char('/') + QLatin1String(key));
      // A number not found gives an empty text, which limitFrom refuses, so a gap never passes as
      // 0.
      const QByteArray text = found == numbers.end() ? QByteArray() : found->second;
      const auto whole = limitFrom(text);
      if (!whole)
        return refuse(QStringLiteral("\"%1\" must be {\"low\": MHz, \"high\": MHz} in whole MHz from 0 to %2, "
                                     "written in digits; \"%3\" is %4")
                          .arg(bandName)
                          .arg(kHighestLimit)
                          .arg(QLatin1String(key), printableText(QString::fromLatin1(text))));
      *limit = *whole;
    }
    // Low is not compared with high: the pair need only repeat what the block decodes to. Limits
    // of 136-174 stated for a block that holds 144-146 are refused.
    if (limits.low != view.limits[band].low || limits.high != view.limits[band].high)
      return refuse(QStringLiteral("\"%1\" says %2-%3 MHz, but the block holds %4-%5 MHz")
                        .arg(bandName)
                        .arg(limits.low)
                        .arg(limits.high)
                        .arg(view.limits[band].low)
                        .arg(view.limits[band].high));
  }
  const QJsonValue port = json.value(QStringLiteral("port"));
  if (!port.isNull() && !(port.isString() && portNumberOf(port.toString())))
    return refuse(QStringLiteral("\"port\" must be COM1 to COM99, or null"));
  // Null turns into an empty string here, which is how BlockFile says that the port is not known;
  // the device below works alike.
  file.port = port.toString();
  const QJsonValue device = json.value(QStringLiteral("device"));
  if (!device.isNull() && !(device.isString() && !device.toString().isEmpty() && device.toString().size() <= 1024))
    return refuse(QStringLiteral("\"device\" must be a device path, or null"));
  file.device = device.toString();
  const QJsonValue readAt = json.value(QStringLiteral("readAt"));
  if (!readAt.isNull()) {
    file.time = readAt.isString() ? QDateTime::fromString(readAt.toString(), Qt::ISODateWithMs) : QDateTime();
    // An invalid time means "not known" in BlockFile and is kept for null; text that does not
    // parse must not slip through as that.
    if (!file.time.isValid()) return refuse(QStringLiteral("\"readAt\" must be a time (ISO 8601), or null"));
  }
  return {file, {}};
}

#if defined(Q_OS_UNIX)
namespace {

// A name Qt cannot open as given (bytes that are no UTF-8): the file is written beside it under
// a temporary name, then linked to its own name, which link refuses where anything is there. So
// it is whole or not there, and never over another file. The system's reason, or empty.
QString writeByBytes(const QByteArray& target, const QByteArray& contents) {
  // The temporary file goes into the target's own folder, since a hard link cannot cross file
  // systems: "out/a" gives "out/.pemarosetband-XXXXXX", a bare "a" gives
  // "./.pemarosetband-XXXXXX".
  const qsizetype slash = target.lastIndexOf('/');
  QByteArray temporary = (slash < 0 ? QByteArray(".") : target.left(slash)) + "/.pemarosetband-XXXXXX";
  // mkostemp replaces the X's in place, so from here on `temporary` holds the real name that link
  // and unlink need.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  // The mask can only be read by setting it, hence the second call that puts it back. It is needed
  // because mkostemp makes the file for its owner alone.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  qsizetype done = 0;
  // write may take only part of the bytes, so the loop goes on from `done`; a call interrupted by
  // a signal is repeated.
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.constData() + done, static_cast<std::size_t>(contents.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += wrote;
  }
  int error = done == contents.size() ? 0 : errno;
  // Gives the file the mode a plain create would: with a mask of 022, 0666 becomes 0644. The fsync
  // comes before the link, so the final name never appears ahead of its contents.
  if (error == 0 && (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0)) error = errno;
  // Closed after a failure too, but the first error is the one kept for the message.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(temporary.constData(), target.constData()) != 0) error = errno;
  ::unlink(temporary.constData());
  if (error == EEXIST) return QStringLiteral("exists already; name another file, or remove it first");
  return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace
#endif

QString writeBlockFile(const QString& path, const BlockFile& file) {
  const QString name = printableText(shownPath(path));
#if defined(Q_OS_UNIX)
  // Such a name must not reach QFileInfo or QSaveFile below; here link itself finds out whether
  // the target exists.
  if (!qtCanName(path)) {
    const QString problem = writeByBytes(fileNameBytes(path), blockFileJson(file));
    return problem.isEmpty() ? QString() : name + QStringLiteral(": ") + problem;
  }
#endif
  // A technician's earlier file may be the only copy of a block that worked.
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
    return name + QStringLiteral(": exists already; name another file, or remove it first");
  // QSaveFile writes to a temporary file and renames it at commit(); leaving early drops that file
  // and no partial target remains.
  QSaveFile target(path);
  if (!target.open(QIODevice::WriteOnly)) return name + QStringLiteral(": ") + target.errorString();
  // The result needs no test here: a failed write makes commit() fail.
  target.write(blockFileJson(file));
  if (!target.commit()) return name + QStringLiteral(": ") + target.errorString();
  return {};
}

}  // namespace pemaro
