/*
 * Keeps a log of radio reads and writes, one compact JSON object per line. Appending follows one
 * path: open the file, lock it, find the last id, number the new entries after it, write them in
 * one call and sync. In deferred mode the entries collect in memory until Flush sends them down
 * that path together. Reading takes no lock and turns a damaged line into a warning instead of
 * stopping. Failures come back as text, and an empty string means success.
 */
#include "history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <sys/file.h>
#include <unistd.h>
#endif

namespace pemaro {

namespace {

QString Hex(std::span<const std::uint8_t> bytes) {
  // toHex gives lowercase digits, the only letter case BytesFromHex accepts.
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

// Checks length and digits first because QByteArray::fromHex skips characters it does not know
// instead of failing. An empty string is valid and gives no bytes, while a null or missing value
// gives nothing.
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
  // A block is whole or absent: at 16 bytes, the text must have exactly 32 digits.
  if (!bytes || bytes->size() != kBandBlockLength) return std::nullopt;
  BandBlock block{};
  std::copy(bytes->begin(), bytes->end(), block.begin());
  return block;
}

// The flush hands Qt's buffer to the system, and only then can the sync call push it to the disk,
// so the order matters. Outside Unix the flush alone decides the result.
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

// An exclusive lock on an open file for the life of the object: flock where there is one,
// else one process's threads in turn.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(QFile& file) : file_(file) {
#if defined(Q_OS_UNIX)
    int result;
    // A signal can interrupt the wait, which then starts again. Any other error leaves held_
    // false, and the destructor unlocks nothing.
    do {
      result = ::flock(file_.handle(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    held_ = result == 0;
#else
    Mutex().lock();
    held_ = true;
#endif
  }
  ~ExclusiveLock() {
    if (!held_) return;
#if defined(Q_OS_UNIX)
    ::flock(file_.handle(), LOCK_UN);
#else
    Mutex().unlock();
#endif
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return held_; }

 private:
#if !defined(Q_OS_UNIX)
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
#endif
  // The file must outlive the lock. Write declares the file first, so the unlock runs before the
  // file closes.
  QFile& file_;
  bool held_ = false;
};

// The id of the last whole entry. Ids rise line by line, so the end of the file is enough: only
// a tail without one whole entry (a long run of damage) makes the whole file be read.
qint64 LastId(QFile& file) {
  constexpr qint64 kTail = 64 * 1024;
  // For a 100 KiB file the first pass starts at 36 KiB and the second at 0. A file of 64 KiB or
  // less starts at 0 straight away and gets one pass.
  for (qint64 from : {std::max<qint64>(0, file.size() - kTail), qint64{0}}) {
    file.seek(from);
    QList<QByteArray> lines = file.readAll().split('\n');
    if (from > 0) lines.removeFirst();  // most likely the middle of a line
    // Searches backwards, so the first line that parses holds the last id. The empty piece after
    // the final newline and a line cut short fail to parse and are passed over.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
      if (const auto entry = EntryFromJson(line->trimmed())) return entry->id;
    }
    if (from == 0) break;
  }
  // Without a whole entry the count starts from 0, so the next entry gets id 1.
  return 0;
}

}  // namespace

QString StateDirectory() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME counts as unset, so the history never depends on the working
  // directory.
  const QString base =
      !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/PemaroSetBand");
}

QString HistoryPath() { return StateDirectory() + QStringLiteral("/history.jsonl"); }

QString ResultName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return QStringLiteral("ok");
    case Outcome::Unverified: return QStringLiteral("unverified");
    case Outcome::PortFailure: return QStringLiteral("failed");
    case Outcome::Cancelled:
    // Both endings are stored under one name, so the log does not tell them apart.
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
    // Null records that the block before the write was not known.
    json.insert(QStringLiteral("before"), entry.before ? QJsonValue(Hex(*entry.before)) : QJsonValue());
    json.insert(QStringLiteral("sent"), Hex(entry.sent));
    json.insert(QStringLiteral("result"), entry.result);
  }
  // Compact output has no line breaks, and those inside strings are escaped, so an entry stays on
  // one line as LastId and Read need.
  return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<HistoryEntry> EntryFromJson(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject json = document.object();
  HistoryEntry entry;
  const QJsonValue id = json.value(QStringLiteral("id"));
  // Ids start at 1, which keeps 0 free for LastId to mean that no entry was found.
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
    // A missing or unreadable block here does not reject the entry, unlike block and sent.
    // WriteEntryChange shows it as unknown.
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

QString History::Append(HistoryEntry& entry) {
  // Stamped before the deferral, so a waiting entry keeps the time of its Append and not that of
  // the Flush.
  if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
  if (deferred_) {
    // The caller's entry gets no id here, since numbers are given out only in Write.
    waiting_.push_back(entry);
    return {};
  }
  std::vector<HistoryEntry> one{entry};
  const QString problem = Write(one);
  // Write numbers the copy in the vector, so the id is carried back to the caller's entry.
  entry.id = one.front().id;
  return problem;
}

QString History::Flush() {
  // With nothing waiting, neither the directory nor the file is created.
  if (waiting_.empty()) return {};
  const QString problem = Write(waiting_);
  waiting_.clear();
  return problem;
}

QString History::Write(std::vector<HistoryEntry>& entries) const {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath())) {
    return QStringLiteral("the history cannot be kept: %1 cannot be created")
        .arg(QDir::toNativeSeparators(info.absolutePath()));
  }
  QFile file(path_);
  // LastId needs to read, and Append makes each write land at the end of the file wherever the
  // seeks below have left the position.
  if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
    return QStringLiteral("the history cannot be kept: %1: %2")
        .arg(QDir::toNativeSeparators(path_), file.errorString());
  }
  // Several ports, threads or programs may append at once; one at a time picks the next id.
  // The kernel queues the waiters (a lock file would have them poll and sleep).
  const ExclusiveLock lock(file);
  if (!lock.held()) {
    return QStringLiteral("the history cannot be kept: %1 cannot be locked").arg(QDir::toNativeSeparators(path_));
  }
  // Read under the lock, so no other writer that takes it can pick the same ids. After a last id
  // of 41, two entries get 42 and 43.
  qint64 id = LastId(file);
  bool endsWithNewline = true;
  if (file.size() > 0) {
    file.seek(file.size() - 1);
    endsWithNewline = file.read(1) == "\n";
  }
  // A line cut short (a power loss mid-write) stays as it is; the new entries start their own line.
  QByteArray lines = endsWithNewline ? QByteArray() : QByteArray("\n");
  for (HistoryEntry& entry : entries) {
    entry.id = ++id;
    lines += EntryToJson(entry) + '\n';
  }
  // The sync comes while the lock is still held, and success is reported only after it.
  if (file.write(lines) != lines.size() || !SyncToDisk(file)) {
    return QStringLiteral("the history cannot be kept: %1: %2")
        .arg(QDir::toNativeSeparators(path_), file.errorString());
  }
  return {};
}

History::Contents History::Read() const {
  Contents contents;
  QFile file(path_);
  // No file yet is an empty history, not a problem to warn about.
  if (!file.exists()) return contents;
  if (!file.open(QIODevice::ReadOnly)) {
    contents.warnings << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), file.errorString());
    return contents;
  }
  int number = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    // Blank lines count too, so the number in a warning matches the line in the file.
    ++number;
    if (line.isEmpty()) continue;
    if (auto entry = EntryFromJson(line)) {
      contents.entries.push_back(std::move(*entry));
    } else {
      contents.warnings
          << QStringLiteral("%1: line %2 is damaged and was skipped").arg(QDir::toNativeSeparators(path_)).arg(number);
    }
  }
  return contents;
}

QString History::CheckWritable() const {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath())) {
    return QStringLiteral("the history cannot be kept: %1 cannot be created")
        .arg(QDir::toNativeSeparators(info.absolutePath()));
  }
  QFile file(path_);
  // Append keeps the existing content, which WriteOnly alone would truncate. A missing file is
  // created empty, and Read finds no entries in it.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    return QStringLiteral("the history cannot be kept: %1: %2")
        .arg(QDir::toNativeSeparators(path_), file.errorString());
  }
  return {};
}

}  // namespace pemaro
