#include "history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <algorithm>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace pemaro {

namespace {

QString Hex(std::span<const std::uint8_t> bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

std::optional<Bytes> BytesFromHex(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  const QByteArray text = value.toString().toLatin1();
  if (text.size() % 2 != 0) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const QByteArray raw = QByteArray::fromHex(text);
  return Bytes(raw.begin(), raw.end());
}

std::optional<BandBlock> BlockFromHex(const QJsonValue& value) {
  const auto bytes = BytesFromHex(value);
  if (!bytes || bytes->size() != kBandBlockLength) return std::nullopt;
  BandBlock block{};
  std::copy(bytes->begin(), bytes->end(), block.begin());
  return block;
}

bool SyncToDisk(QFile& file) {
  if (!file.flush()) return false;
#if defined(Q_OS_LINUX)
  return ::fdatasync(file.handle()) == 0;  // the data and its length; the times can wait
#elif defined(Q_OS_UNIX)
  return ::fsync(file.handle()) == 0;
#else
  return true;
#endif
}

// The id of the last whole entry. Ids rise line by line, so the end of the file is enough: only
// a tail without one whole entry (a long run of damage) makes the whole file be read.
qint64 LastId(QFile& file) {
  constexpr qint64 kTail = 64 * 1024;
  for (qint64 from : {std::max<qint64>(0, file.size() - kTail), qint64{0}}) {
    file.seek(from);
    QList<QByteArray> lines = file.readAll().split('\n');
    if (from > 0) lines.removeFirst();  // most likely the middle of a line
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
      if (const auto entry = EntryFromJson(line->trimmed())) return entry->id;
    }
    if (from == 0) break;
  }
  return 0;
}

}  // namespace

QString StateDirectory() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/PemaroSetBand");
}

QString HistoryPath() { return StateDirectory() + QStringLiteral("/history.jsonl"); }

QString ResultName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return QStringLiteral("ok");
    case Outcome::Unverified: return QStringLiteral("unverified");
    case Outcome::PortFailure: return QStringLiteral("failed");
    case Outcome::Cancelled:
    case Outcome::Closed: return QStringLiteral("cancelled");
  }
  return QStringLiteral("failed");
}

QByteArray EntryToJson(const HistoryEntry& entry) {
  QJsonObject json{{QStringLiteral("id"), entry.id},
                   {QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs)},
                   {QStringLiteral("kind"), entry.kind},
                   {QStringLiteral("port"), entry.port.isEmpty() ? QJsonValue() : QJsonValue(entry.port)},
                   {QStringLiteral("device"), entry.device}};
  if (entry.kind == QLatin1String("read")) {
    json.insert(QStringLiteral("adapter"), entry.adapter);
    if (entry.block) json.insert(QStringLiteral("block"), Hex(*entry.block));
  } else {
    json.insert(QStringLiteral("edition"), entry.edition);
    json.insert(QStringLiteral("before"), entry.before ? QJsonValue(Hex(*entry.before)) : QJsonValue());
    json.insert(QStringLiteral("sent"), Hex(entry.sent));
    json.insert(QStringLiteral("result"), entry.result);
  }
  return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<HistoryEntry> EntryFromJson(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject json = document.object();
  HistoryEntry entry;
  const QJsonValue id = json.value(QStringLiteral("id"));
  if (!id.isDouble() || id.toDouble() < 1) return std::nullopt;
  entry.id = static_cast<qint64>(id.toDouble());
  entry.time = QDateTime::fromString(json.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
  entry.kind = json.value(QStringLiteral("kind")).toString();
  entry.port = json.value(QStringLiteral("port")).toString();
  entry.device = json.value(QStringLiteral("device")).toString();
  if (!entry.time.isValid()) return std::nullopt;
  if (entry.kind == QLatin1String("read")) {
    entry.adapter = json.value(QStringLiteral("adapter")).toString();
    entry.block = BlockFromHex(json.value(QStringLiteral("block")));
    if (!entry.block) return std::nullopt;
  } else if (entry.kind == QLatin1String("write")) {
    entry.edition = json.value(QStringLiteral("edition")).toString();
    entry.before = BlockFromHex(json.value(QStringLiteral("before")));
    const auto sent = BytesFromHex(json.value(QStringLiteral("sent")));
    if (!sent) return std::nullopt;
    entry.sent = *sent;
    entry.result = json.value(QStringLiteral("result")).toString();
  } else {
    return std::nullopt;
  }
  return entry;
}

QString History::Append(HistoryEntry& entry) const {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath())) {
    return QStringLiteral("the history cannot be kept: %1 cannot be created").arg(QDir::toNativeSeparators(info.absolutePath()));
  }
  // Several ports, threads or programs may append at once; one at a time picks the next id.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  lock.setStaleLockTime(10000);
  if (!lock.tryLock(5000)) {
    return QStringLiteral("the history cannot be kept: %1 stays locked").arg(QDir::toNativeSeparators(path_));
  }
  QFile file(path_);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
    return QStringLiteral("the history cannot be kept: %1: %2").arg(QDir::toNativeSeparators(path_), file.errorString());
  }
  entry.id = LastId(file) + 1;
  bool endsWithNewline = true;
  if (file.size() > 0) {
    file.seek(file.size() - 1);
    endsWithNewline = file.read(1) == "\n";
  }
  if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
  QByteArray line = EntryToJson(entry) + '\n';
  // A line cut short (a power loss mid-write) stays as it is; the new entry starts its own line.
  if (!endsWithNewline) line.prepend('\n');
  if (file.write(line) != line.size() || !SyncToDisk(file)) {
    return QStringLiteral("the history cannot be kept: %1: %2").arg(QDir::toNativeSeparators(path_), file.errorString());
  }
  return {};
}

History::Contents History::Read() const {
  Contents contents;
  QFile file(path_);
  if (!file.exists()) return contents;
  if (!file.open(QIODevice::ReadOnly)) {
    contents.warnings << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), file.errorString());
    return contents;
  }
  int number = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    ++number;
    if (line.isEmpty()) continue;
    if (auto entry = EntryFromJson(line)) {
      contents.entries.push_back(std::move(*entry));
    } else {
      contents.warnings << QStringLiteral("%1: line %2 is damaged and was skipped").arg(QDir::toNativeSeparators(path_)).arg(number);
    }
  }
  return contents;
}

}  // namespace pemaro
