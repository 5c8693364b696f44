#include "history.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "com_port_names.h"
#include "file_sync.h"
#include "hex_text.h"
#include "history_index.h"
#include "history_lines.h"
#include "own_lines.h"
#include "printable_text.h"
#include "regular_file.h"
#include "state_folder.h"
#include "strict_json.h"
#include "user_folders.h"

namespace pemaro {

namespace {

// The room a write's entries take at most, with a margin: its backup, its held entry, its own and
// its read-back's (a few hundred bytes each, a block of the disk each at worst).
constexpr qint64 kRoomForAWrite = 64 * 1024;

QString hex(std::span<const std::uint8_t> bytes) { return hexText(bytes); }

std::optional<Bytes> bytesFromHex(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return bytesFromHexText(value.toString());
}

std::optional<BandBlock> blockFromHex(const QJsonValue& value) {
  const auto bytes = bytesFromHex(value);
  if (!bytes || bytes->size() != kBandBlockLength) return std::nullopt;
  BandBlock block{};
  std::copy(bytes->begin(), bytes->end(), block.begin());
  return block;
}

// The largest id among the lines that are whole entries, wherever they stand: a history joined
// from two, or edited by hand, may hold a larger id anywhere. Read from the end, where the largest
// ids usually are; a line tells its id without being taken apart (history_lines::plainId), and
// only one that may raise the largest is parsed, so a damaged line's id counts for nothing.
qint64 largestIdByScan(QFile& file) {
  history_lines::BackwardLines lines(file, file.size());
  qint64 largest = 0;
  while (const auto line = lines.previous()) {
    if (line->tooLong) continue;
    if (const auto plain = history_lines::plainId(line->bytes); plain && *plain <= largest) continue;
    if (const auto entry = entryFromJson(line->bytes.trimmed()); entry && entry->id > largest) largest = entry->id;
  }
  return largest;
}

// The id of the last whole entry; 0 when there is none.
qint64 lastEntryId(QFile& file) {
  history_lines::BackwardLines lines(file, file.size());
  while (const auto line = lines.previous()) {
    if (line->tooLong) continue;
    if (const auto entry = entryFromJson(line->bytes.trimmed())) return entry->id;
  }
  return 0;
}

// Beside the history, so that an append need not read the whole file for the largest id: that
// id, with the file's size, time of change and time of any change (its metadata's too) when it
// was true. Anything else that changed the file since (a hand edit, a join, an older program's
// append, an append undone, an edit whose time was set back) changes them too, and the file is
// looked through once again.
QString largestIdNoteOf(const QString& historyPath) {
  return QFileInfo(historyPath).fileName() + QStringLiteral(".largest-id");
}

qint64 modifiedAt(const QFile& file) { return file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(); }
// The time of the last change to the file or its metadata, which no tool sets back (touch -r,
// cp -p and rsync -t set the time of change of the content only): an edit that keeps the size
// and that time still moves this one.
qint64 changedAt(const QFile& file) { return file.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch(); }

std::optional<qint64> notedLargestId(const StateFolder& folder, const QString& note, QFile& history) {
  QByteArray text;
  if (QString problem; folder.readFile(note, 128, text, problem) != FileOpen::Opened) return std::nullopt;
  const QList<QByteArray> fields = text.trimmed().split(' ');
  if (fields.size() != 4) return std::nullopt;
  bool largestRead = false, sizeRead = false, modifiedRead = false, changedRead = false;
  const qint64 largest = fields[0].toLongLong(&largestRead);
  const qint64 size = fields[1].toLongLong(&sizeRead);
  const qint64 modified = fields[2].toLongLong(&modifiedRead);
  const qint64 changed = fields[3].toLongLong(&changedRead);
  if (!largestRead || !sizeRead || !modifiedRead || !changedRead || largest < 0 || largest > history_lines::kMaxId)
    return std::nullopt;
  if (size != history.size() || modified != modifiedAt(history) || changed != changedAt(history)) return std::nullopt;
  // The last entry is one the note has seen: a note carried over from another file is not.
  if (lastEntryId(history) > largest) return std::nullopt;
  return largest;
}

// Not synced: a note lost or stale costs one look through the file, never an id. Written anew
// and renamed into place, so that a link planted there is replaced, never written through.
void noteLargestId(const StateFolder& folder, const QString& note, const QFile& history, qint64 largest) {
  const QByteArray text = QByteArray::number(largest) + ' ' + QByteArray::number(history.size()) + ' ' +
                          QByteArray::number(modifiedAt(history)) + ' ' + QByteArray::number(changedAt(history)) + '\n';
  if (!folder.replaceFile(note, text, false).isEmpty()) folder.remove(note);  // no note is better than a stale one
}

}  // namespace

QString stateDirectory() { return stateHome() + QStringLiteral("/PemaroSetBand"); }

QString historyPath() { return stateDirectory() + QStringLiteral("/history.jsonl"); }

namespace {

QString editionNameOf(const std::optional<Edition>& edition) {
  if (!edition) return {};
  const std::string_view name = presetOf(*edition).name;
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

QString exactEditionName(const BandBlock& block) { return editionNameOf(exactEdition(block)); }

QString writtenEditionName(const BandBlock& asked, const Bytes& sent, const std::optional<BandBlock>& before,
                           const std::optional<BandBlock>& readBack) {
  return editionNameOf(writtenEdition(asked, sent, before, readBack));
}

QString entryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Read: return QStringLiteral("read");
    case EntryKind::Write: return QStringLiteral("write");
  }
  return {};
}

QString beforeSourceName(BeforeSource source) {
  switch (source) {
    case BeforeSource::Unknown: return {};
    case BeforeSource::Backup: return QStringLiteral("backup");
    case BeforeSource::LastKnown: return QStringLiteral("last-known");
  }
  return {};
}

QString writeResultName(WriteRecord result) {
  switch (result) {
    case WriteRecord::Ok: return QStringLiteral("ok");
    case WriteRecord::Acknowledged: return QStringLiteral("acknowledged");
    case WriteRecord::Refused: return QStringLiteral("refused");
    case WriteRecord::Unverified: return QStringLiteral("unverified");
    case WriteRecord::Cancelled: return QStringLiteral("cancelled");
    case WriteRecord::Failed: return QStringLiteral("failed");
  }
  return {};
}

QString resultText(const HistoryEntry& entry) {
  return entry.result ? writeResultName(*entry.result) : entry.otherResult;
}

namespace {

// The value of an enum the file names by `name`, looked for among every value's own name: each
// name is written in one place, the switch above.
template <typename Enum, std::size_t N>
std::optional<Enum> valueNamed(const QString& name, const std::array<Enum, N>& values, QString (*nameOf)(Enum)) {
  for (const Enum value : values) {
    if (nameOf(value) == name) return value;
  }
  return std::nullopt;
}

std::optional<EntryKind> entryKindNamed(const QString& name) {
  return valueNamed(name, std::array{EntryKind::Read, EntryKind::Write}, entryKindName);
}

std::optional<BeforeSource> beforeSourceNamed(const QString& name) {
  return valueNamed(name, std::array{BeforeSource::Backup, BeforeSource::LastKnown}, beforeSourceName);
}

std::optional<WriteRecord> writeResultNamed(const QString& name) {
  return valueNamed(name,
                    std::array{WriteRecord::Ok, WriteRecord::Acknowledged, WriteRecord::Refused,
                               WriteRecord::Unverified, WriteRecord::Cancelled, WriteRecord::Failed},
                    writeResultName);
}

QJsonValue nullWhenEmpty(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

}  // namespace

QByteArray entryToJson(const HistoryEntry& entry) {
  QJsonObject json{{QStringLiteral("id"), entry.id},
                   {QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs)},
                   {QStringLiteral("kind"), entryKindName(entry.kind)},
                   {QStringLiteral("port"), nullWhenEmpty(entry.port)},
                   {QStringLiteral("device"), entry.device}};
  switch (entry.kind) {
    case EntryKind::Read:
      json.insert(QStringLiteral("adapter"), entry.adapter);
      if (entry.block) json.insert(QStringLiteral("block"), hex(*entry.block));
      break;
    case EntryKind::Write:
      json.insert(QStringLiteral("edition"), nullWhenEmpty(entry.edition));
      json.insert(QStringLiteral("before"), entry.before ? QJsonValue(hex(*entry.before)) : QJsonValue());
      json.insert(QStringLiteral("beforeSource"),
                  nullWhenEmpty(entry.beforeSource != BeforeSource::Unknown ? beforeSourceName(entry.beforeSource)
                                                                            : entry.otherBeforeSource));
      if (entry.beforeId > 0) json.insert(QStringLiteral("beforeId"), entry.beforeId);
      json.insert(QStringLiteral("sent"), hex(entry.sent));
      json.insert(QStringLiteral("result"), resultText(entry));
      if (!entry.line.isEmpty()) json.insert(QStringLiteral("line"), entry.line);
      break;
  }
  if (entry.unit > 0) json.insert(QStringLiteral("unit"), entry.unit);
  if (!entry.run.isEmpty()) json.insert(QStringLiteral("run"), entry.run);
  return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<HistoryEntry> entryFromJson(const QByteArray& line) {
  if (auto entry = own_lines::plainEntry(line)) return entry;
  return own_lines::strictEntry(line);
}

std::optional<HistoryEntry> own_lines::strictEntry(const QByteArray& line) {
  // A line that is no UTF-8 is read as Qt takes it: a hand edit in another encoding costs a
  // character, not the entry.
  const StrictJson strict = strictJsonObject(line, true);
  if (strict.problem != StrictJson::Problem::None) return std::nullopt;
  const QJsonObject& json = strict.object;
  HistoryEntry entry;
  const auto id = history_lines::idFrom(json.value(QStringLiteral("id")));
  if (!id) return std::nullopt;
  entry.id = *id;
  entry.time = QDateTime::fromString(json.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
  const std::optional<EntryKind> kind = entryKindNamed(json.value(QStringLiteral("kind")).toString());
  if (!kind) return std::nullopt;
  entry.kind = *kind;
  entry.port = json.value(QStringLiteral("port")).toString();
  entry.device = json.value(QStringLiteral("device")).toString();
  if (!entry.time.isValid()) return std::nullopt;
  // What a restore or an export takes from the entry must be as append wrote it: the damage
  // first found is said.
  const auto damaged = [&](const char* why) {
    if (entry.damage.isEmpty()) entry.damage = QLatin1String(why);
  };
  // A restore checks its target against the entry's port; an export passes it on.
  const QJsonValue port = json.value(QStringLiteral("port"));
  if (!port.isNull() && !port.isUndefined() && !(port.isString() && portNumberOf(port.toString())))
    damaged("its \"port\" is not COM1 to COM99");
  // The bench loop's number: whatever else a hand edit left there is no unit, and costs the entry
  // nothing else.
  if (const QJsonValue unit = json.value(QStringLiteral("unit")); unit.isDouble()) {
    const double number = unit.toDouble();
    if (number >= 1 && number <= 1e9 && number == static_cast<double>(static_cast<int>(number)))
      entry.unit = static_cast<int>(number);
  }
  entry.run = json.value(QStringLiteral("run")).toString();
  if (entry.kind == EntryKind::Read) {
    entry.adapter = json.value(QStringLiteral("adapter")).toString();
    entry.block = blockFromHex(json.value(QStringLiteral("block")));
    if (!entry.block) return std::nullopt;
  } else {
    entry.edition = json.value(QStringLiteral("edition")).toString();
    // A before that is no block is not "unknown" (null): it is damage.
    const QJsonValue before = json.value(QStringLiteral("before"));
    entry.before = blockFromHex(before);
    if (!entry.before && !before.isNull() && !before.isUndefined())
      damaged("its \"before\" is no band block (32 lower-case hex digits)");
    // Entries older than the field have none; one that is there says where the before came from.
    const QJsonValue beforeSource = json.value(QStringLiteral("beforeSource"));
    if (!beforeSource.isNull() && !beforeSource.isUndefined()) {
      const std::optional<BeforeSource> source = beforeSourceNamed(beforeSource.toString());
      entry.beforeSource = source.value_or(BeforeSource::Unknown);
      if (!source) {
        entry.otherBeforeSource = beforeSource.toString();
        damaged(R"(its "beforeSource" is neither "backup" nor "last-known")");
      }
    }
    const QJsonValue beforeId = json.value(QStringLiteral("beforeId"));
    if (const auto read = history_lines::idFrom(beforeId)) {
      entry.beforeId = *read;
    } else if (!beforeId.isUndefined() && !beforeId.isNull()) {
      damaged("its \"beforeId\" is no id");
    }
    const auto sent = bytesFromHex(json.value(QStringLiteral("sent")));
    if (!sent) return std::nullopt;
    entry.sent = *sent;
    const QString result = json.value(QStringLiteral("result")).toString();
    entry.result = writeResultNamed(result);
    if (!entry.result) entry.otherResult = result;
    entry.line = json.value(QStringLiteral("line")).toString();
  }
  return entry;
}

QString History::append(HistoryEntry& entry) { return append(entry, nullptr); }

QString History::append(HistoryEntry& entry, HeldEntry* replaces) {
  std::vector<HistoryEntry> one{entry};
  QString problem = append(one, replaces);
  entry.id = one.back().id;
  entry.time = one.back().time;
  return problem;
}

QString History::append(std::vector<HistoryEntry>& entries, HeldEntry* replaces) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (HistoryEntry& entry : entries) {
    if (!entry.time.isValid()) entry.time = now;
  }
  return write(entries, replaces);
}

namespace {

// A held entry's lock: never stale by age, since a read-back may retry for a long while; only
// when the program that took it is gone. A lock taken on a file opened in held/ (flock), not a
// QLockFile: that follows a link planted in the lock's place and makes its file with its own
// mode, and the kernel lets go of a lock whose program is gone without a look at its process.
std::unique_ptr<StateLock> heldLock(const StateFolder& held, const QString& entryFile, QString* refused = nullptr) {
  return held.tryLock(entryFile.chopped(5) + QStringLiteral(".lock"), refused);  // ".json"
}

}  // namespace

std::unique_ptr<HeldEntry> History::hold(const HistoryEntry& entry) const {
  std::unique_ptr<HeldEntry> held = prepareHold(entry);
  if (held && !held->arm()) return nullptr;
  return held;
}

namespace {

QByteArray heldLine(HistoryEntry held) {
  held.id = 1;  // a placeholder: the entry takes the next id when it is appended
  if (!held.time.isValid()) held.time = QDateTime::currentDateTimeUtc();
  return entryToJson(held) + '\n';
}

}  // namespace

std::unique_ptr<HeldEntry> History::prepareHold(const HistoryEntry& entry) const {
  QString problem;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(QFileInfo(path_).absolutePath(), true, problem);
  if (!folder) return nullptr;
  const std::shared_ptr<const StateFolder> held = folder->openFolder(kHeldFolder, true, problem);
  if (!held) return nullptr;
  // Named after this process too: its own held entries are passed over without a look at their lock.
  const QString file = QStringLiteral("write-%1-%2.json")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
  auto lock = heldLock(*held, file);
  if (!lock) return nullptr;
  QFile out;
  const QByteArray line = heldLine(entry);
  if (held->openFile(out, HeldEntry::pendingFileOf(file), QIODevice::WriteOnly | QIODevice::NewOnly, problem) !=
      FileOpen::Opened) {
    return nullptr;
  }
  if (out.write(line) != line.size() || !syncToDisk(out)) {
    out.close();
    held->remove(HeldEntry::pendingFileOf(file));
    return nullptr;
  }
  return std::make_unique<HeldEntry>(held, file, std::move(lock), false);
}

namespace {

// Whether the history, from `offset` on, holds the write entry that replaced `held`: its holder
// noted that offset just before it appended, so only a few lines need a look.
bool replacedFrom(QFile& file, qint64 offset, const HistoryEntry& held) {
  constexpr qint64 kLookedAt = 256 * 1024;
  if (offset < 0 || offset >= file.size() || !file.seek(offset)) return false;
  for (const QByteArray& line : file.read(kLookedAt).split('\n')) {
    const auto entry = entryFromJson(line.trimmed());
    if (entry && entry->kind == held.kind && entry->port == held.port && entry->device == held.device &&
        entry->sent == held.sent && entry->before == held.before && entry->beforeId == held.beforeId) {
      return true;
    }
  }
  return false;
}

// What a held file gives: the write entry to keep in its program's stead, or why there is none
// (empty when the file went meanwhile).
struct HeldFile {
  std::optional<HistoryEntry> entry;
  QString problem;
};

// Anyone who can write in the folder can put a file there: it is taken only as the line of the
// history it stands for, checked as one, and only from this user (root, as sudo leaves it, does
// not take a file of the user whose folder it is, nor the reverse).
HeldFile readHeldFile(QFile& in) {
#if defined(Q_OS_UNIX)
  struct stat status {};
  if (::fstat(in.handle(), &status) != 0) return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
  if (status.st_uid != ::geteuid()) {
    return {std::nullopt, QStringLiteral("it belongs to another user (uid %1, and this program runs as uid %2)")
                              .arg(status.st_uid)
                              .arg(::geteuid())};
  }
#endif
  history_lines::Line line;
  line.bytes = in.read(history_lines::kMaxLine + 2);
  if (line.bytes.endsWith('\n')) line.bytes.chop(1);
  line.tooLong = line.bytes.size() > history_lines::kMaxLine;
  if (line.tooLong) line.bytes.clear();
  if (line.bytes.contains('\n')) return {std::nullopt, QStringLiteral("it holds more than one line")};
  std::optional<HistoryEntry> entry = line.tooLong ? std::nullopt : entryFromJson(line.bytes.trimmed());
  if (!entry) return {std::nullopt, QStringLiteral("it is no entry: ") + history_lines::damageOf(line)};
  if (entry->kind != EntryKind::Write) {
    return {std::nullopt,
            QStringLiteral("it is no write entry (its kind is %1)").arg(quotedText(entryKindName(entry->kind)))};
  }
  if (!entry->damage.isEmpty()) return {std::nullopt, QStringLiteral("it is damaged: ") + entry->damage};
  // The write went out, or was a moment from it, when its program died: what the radio holds is
  // not known, whatever the file says. Its id is the next one the history gives.
  entry->result = WriteRecord::Unverified;
  entry->otherResult.clear();
  entry->id = 0;
  return {std::move(entry), {}};
}

}  // namespace

struct History::HeldReports {
  std::mutex mutex;
  QSet<QString> told;  // file and why
  QStringList untaken;
};

History::History(QString path)
    : path_(std::move(path)), heldReports_(std::make_shared<HeldReports>()), commits_(std::make_shared<Commits>()) {}

void History::tellHeldProblem(const QString& file, const QString& why) const {
  const std::lock_guard<std::mutex> lock(heldReports_->mutex);
  // Without a file, `why` names it already.
  const QString warning =
      file.isEmpty() ? QStringLiteral("a held write was not taken into the history: %1").arg(printableText(why))
                     : QStringLiteral("%1 was not taken into the history: %2; it is left where it is")
                           .arg(printableText(shownPath(file)), printableText(why));
  if (heldReports_->told.contains(warning)) return;
  heldReports_->told.insert(warning);
  heldReports_->untaken << warning;
}

QStringList History::takeHeldWarnings() const {
  const std::lock_guard<std::mutex> lock(heldReports_->mutex);
  return std::exchange(heldReports_->untaken, {});
}

// One writer at a time in this process, for every entry that waits: the ports that finish while
// an append is on its way to the disk share the next one's sync. Each caller returns once the sync
// that covers its own entries has; no entry is told kept before then.
struct History::CommitRequest {
  std::vector<HistoryEntry>* entries;
  HeldEntry* replaces;
  QStringList* refused;
  QString problem;
  bool done = false;
};

struct History::Commits {
  std::mutex mutex;
  std::condition_variable written;
  std::vector<CommitRequest*> waiting;
  bool writing = false;
};

QString History::write(std::vector<HistoryEntry>& entries, HeldEntry* replaces, QStringList* refused) const {
  Commits& commits = *commits_;
  CommitRequest mine{&entries, replaces, refused, {}, false};
  std::unique_lock<std::mutex> lock(commits.mutex);
  commits.waiting.push_back(&mine);
  while (!mine.done) {
    if (commits.writing) {
      commits.written.wait(lock);
      continue;
    }
    // Nobody is writing: this thread writes what waits now, its own entries among them.
    commits.writing = true;
    std::vector<CommitRequest*> group = std::exchange(commits.waiting, {});
    lock.unlock();
    const QString problem = writeGroup(group);
    lock.lock();
    for (CommitRequest* request : group) {
      request->problem = problem;
      request->done = true;
    }
    commits.writing = false;
    commits.written.notify_all();
  }
  return mine.problem;
}

std::size_t History::appendsWaiting() const {
  const std::lock_guard<std::mutex> lock(commits_->mutex);
  return commits_->waiting.size();
}

QString History::writeGroup(const std::vector<CommitRequest*>& group) const {
  QFile file;
  std::unique_ptr<StateFolder> folder;
  if (QString problem = openForAppend(file, folder); !problem.isEmpty()) return problem;
  // Several ports, threads or programs may append at once; one at a time picks the next id.
  // The kernel queues the waiters (a lock file would have them poll and sleep).
  const ExclusiveLock lock(file);
  if (!lock.held()) {
    return QStringLiteral("the history cannot be kept: %1 cannot be locked").arg(shownPath(path_));
  }
  // Entries held by programs that are gone go first: they are older than anything kept now.
  std::vector<std::unique_ptr<HeldEntry>> orphans;
  QString heldProblem;
  const std::shared_ptr<const StateFolder> held = folder->openFolder(kHeldFolder, false, heldProblem);
  // Asked for (keepOrphans), a held file refused is the caller's to tell; else it is told once
  // among the held warnings, as one whose content is no entry is.
  const bool asked = std::any_of(group.begin(), group.end(), [](const auto* r) { return r->refused != nullptr; });
  const auto refuse = [this, &group, asked](const QString& problem) {
    if (problem.isEmpty()) return;
    for (CommitRequest* request : group) {
      if (request->refused) *request->refused << problem;
    }
    if (!asked) tellHeldProblem({}, problem);
  };
  std::vector<HistoryEntry> entries;
  for (const CommitRequest* request : group)
    entries.insert(entries.end(), request->entries->begin(), request->entries->end());
  refuse(heldProblem);
  const QStringList names = held ? held->names() : QStringList();
  const QString mine = QStringLiteral("write-%1-").arg(QCoreApplication::applicationPid());
  const auto isHeldEntry = [](const QString& name) {
    return name.startsWith(QLatin1String("write-")) && name.endsWith(QLatin1String(".json"));
  };
  for (const QString& name : names) {
    if (!isHeldEntry(name)) continue;
    if (name.startsWith(mine)) continue;  // held by this process, which is still here
    QString lockProblem;
    auto claim = heldLock(*held, name, &lockProblem);
    if (!claim) {
      // Its program still runs, or another is taking it now; or its lock is no file of ours,
      // which hides no running program: the entry stays, and is told.
      refuse(lockProblem);
      continue;
    }
    QFile in;
    if (QString problem; held->openFile(in, name, QIODevice::ReadOnly, problem) != FileOpen::Opened) {
      refuse(problem);
      continue;
    }
    // One that is no entry to take stays where it is: nothing is thrown away.
    const HeldFile read = readHeldFile(in);
    if (!read.entry) {
      if (!read.problem.isEmpty()) tellHeldProblem(held->pathOf(name), read.problem);
      continue;
    }
    const std::optional<HistoryEntry>& entry = read.entry;
    // Its program was killed after the entry that replaces it went in: nothing more to keep. A
    // marker that is no file of ours leaves the entry where it is: whether it is in the history
    // already cannot be told.
    QByteArray at;
    QString atProblem;
    const FileOpen marker = held->readFile(HeldEntry::replacedAtFile(name), 32, at, atProblem);
    if (marker == FileOpen::Refused) {
      refuse(atProblem);
      continue;
    }
    auto orphan = std::make_unique<HeldEntry>(held, name, std::move(claim));
    bool ok = false;
    const qint64 offset = marker == FileOpen::Opened ? at.trimmed().toLongLong(&ok) : -1;
    if (ok && replacedFrom(file, offset, *entry)) {
      orphan->release();
      continue;
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(orphans.size()), *entry);
    orphans.push_back(std::move(orphan));
  }
  // Set aside by programs that are gone before their write packet went out: nothing to keep.
  for (const QString& name : names) {
    if (!name.endsWith(HeldEntry::kPendingSuffix) || !isHeldEntry(name.chopped(HeldEntry::kPendingSuffix.size())))
      continue;
    if (name.startsWith(mine)) continue;
    auto claim = heldLock(*held, name.chopped(HeldEntry::kPendingSuffix.size()));
    if (!claim) continue;
    held->remove(name);  // a link planted there goes itself, never what it leads to
  }
  // Where the entries go is noted beside each held one they replace (the orphans' own, too), so
  // that a program killed between the append and the release is not listed twice.
  const qint64 appendAt = file.size();
  for (const CommitRequest* request : group) {
    if (request->replaces) request->replaces->noteReplacedAt(appendAt);
  }
  for (auto& orphan : orphans) orphan->noteReplacedAt(appendAt);
  QString problem = appendLocked(file, *folder, entries);
  if (problem.isEmpty()) {
    for (auto& orphan : orphans) orphan->release();
    // Each caller's entries got their ids in the order they were given, after the orphans'.
    auto kept = entries.begin() + static_cast<std::ptrdiff_t>(orphans.size());
    for (CommitRequest* request : group) {
      for (HistoryEntry& entry : *request->entries) entry.id = (kept++)->id;
    }
  } else {
    for (const CommitRequest* request : group) {
      if (request->replaces) request->replaces->noteReplacedAt(std::nullopt);
    }
    for (auto& orphan : orphans) orphan->noteReplacedAt(std::nullopt);
  }
  return problem;
}

QString History::keepOrphans() const {
  // Nothing held (no folder, or an empty one): the history is not even opened.
  QString problem;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(QFileInfo(path_).absolutePath(), false, problem);
  if (!folder) return problem.isEmpty() ? QString() : QStringLiteral("the history cannot be kept: %1").arg(problem);
  const std::unique_ptr<StateFolder> held = folder->openFolder(kHeldFolder, false, problem);
  if (!held && problem.isEmpty()) return {};
  if (held && held->names().isEmpty()) return {};
  std::vector<HistoryEntry> none;
  QStringList refused;
  if (QString failed = write(none, nullptr, &refused); !failed.isEmpty()) return failed;
  if (refused.isEmpty()) return {};
  return QStringLiteral("left in held/ as it is: %1").arg(refused.join(QStringLiteral("; ")));
}

HeldEntry::HeldEntry(std::shared_ptr<const StateFolder> folder, QString file, std::unique_ptr<StateLock> lock,
                     bool armed)
    : folder_(std::move(folder)), file_(std::move(file)), lock_(std::move(lock)), armed_(armed) {}

HeldEntry::~HeldEntry() {
  // Unlocking leaves an armed entry's file for the next program; one never armed was never needed.
  if (!armed_) folder_->remove(pendingFile());
}

bool HeldEntry::arm(const std::optional<HistoryEntry>& changed) {
  if (armed_) return true;
  if (changed) {
    // Rare (a radio that takes fewer bytes than foreseen): rewritten, without a wait for the disk.
    QFile out;
    QString problem;
    const QByteArray line = heldLine(*changed);
    if (folder_->openFile(out, pendingFile(), QIODevice::WriteOnly | QIODevice::Truncate, problem) !=
            FileOpen::Opened ||
        out.write(line) != line.size() || !out.flush()) {
      return false;
    }
  }
  // A rename survives the program being killed at once; what the disk keeps of it, the next sync
  // of the folder decides.
  armed_ = folder_->rename(pendingFile(), file_);
  return armed_;
}

void HeldEntry::noteReplacedAt(std::optional<qint64> offset) {
  // Not synced: it need only outlive a killed program; after a power loss an entry listed
  // twice is the worst it leaves. Written anew and renamed into place: whatever stood there,
  // a link among them, is replaced, never written through.
  if (!offset) {
    folder_->remove(replacedAtFile(file_));
  } else {
    folder_->replaceFile(replacedAtFile(file_), QByteArray::number(*offset), false);
  }
}

void HeldEntry::release() {
  // The entry first: its marker, gone first, would leave it to be kept a second time.
  folder_->remove(armed_ ? file_ : pendingFile());
  folder_->remove(replacedAtFile(file_));
  armed_ = true;  // nothing left to remove when dropped
  lock_.reset();
}

QString History::openForAppend(QFile& file, std::unique_ptr<StateFolder>& folder) const {
  const QFileInfo info(path_);
  QString problem;
  folder = StateFolder::open(info.absolutePath(), true, problem);
  if (!folder) return QStringLiteral("the history cannot be kept: %1").arg(problem);
  // A link, a FIFO, a device or another user's file is refused here, and nothing is made in
  // its place. Unbuffered: a write that fails is known at once, and can be taken back whole.
  if (folder->openFile(file, info.fileName(), QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                       problem) != FileOpen::Opened) {
    return QStringLiteral("the history cannot be kept: %1").arg(problem);
  }
  return {};
}

QString History::appendLocked(QFile& file, const StateFolder& folder, std::vector<HistoryEntry>& entries) const {
  if (entries.empty()) return {};
  const QString note = largestIdNoteOf(path_);
  qint64 id = notedLargestId(folder, note, file).value_or(-1);
  // Ids used up is said only as the file itself has it, never on the word of a note alone.
  if (id < 0 || id > history_lines::kMaxId - static_cast<qint64>(entries.size())) id = largestIdByScan(file);
  if (id > history_lines::kMaxId - static_cast<qint64>(entries.size())) {
    return QStringLiteral("the history cannot be kept: %1 has used up its ids (the last is %2)")
        .arg(shownPath(path_))
        .arg(id);
  }
  bool endsWithNewline = true;
  if (file.size() > 0) {
    file.seek(file.size() - 1);
    endsWithNewline = file.read(1) == "\n";
  }
  // A line cut short (a power loss mid-write) stays as it is; the new entries start their own line.
  QByteArray lines = endsWithNewline ? QByteArray() : QByteArray("\n");
  const history_index::Stamp before = history_index::stampOf(file);
  std::vector<history_index::Appended> appended;
  appended.reserve(entries.size());
  for (HistoryEntry& entry : entries) {
    entry.id = ++id;
    appended.push_back({entry.id, before.size + lines.size()});
    lines += entryToJson(entry) + '\n';
  }
  const qint64 size = file.size();
  const qint64 written = file.write(lines);
  // The file as this write left it, before the wait for the disk: whatever changes it during
  // that wait is no line of ours, and keeps the index from following.
  history_index::Stamp afterWrite;
  if (written == lines.size()) afterWrite = history_index::stampOf(file);
  if (written != lines.size() || !syncToDisk(file)) {
    // A write cut short reports no error of its own: the disk had no room for the rest.
    const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                        : written >= 0 && written < lines.size()
                            ? QStringLiteral("the disk is full (%1 of %2 bytes written)").arg(written).arg(lines.size())
                            : QString::fromLocal8Bit(std::strerror(errno));
    // A line cut short by a full disk would be damage, and its id taken again by the next entry.
    file.resize(size);
    return QStringLiteral("the history cannot be kept: %1: %2").arg(shownPath(path_), why);
  }
  noteLargestId(folder, note, file, id);
  // The index of ids follows what this append wrote, when it was the file's just before; a line
  // cut short before it (a power loss) leaves the index to be made anew.
  if (endsWithNewline && afterWrite.size == size + lines.size())
    history_index::followAppend(file, folder, path_, before, afterWrite, appended);
  return {};
}

QString History::checkWritable() const {
  QFile file;
  std::unique_ptr<StateFolder> folder;
  if (QString problem = openForAppend(file, folder); !problem.isEmpty()) return problem;  // writing nothing
  // A full disk still lets the file open; the entries of a write would then be lost mid-way.
  const QStorageInfo disk(QFileInfo(path_).absolutePath());
  if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < kRoomForAWrite) {
    return QStringLiteral("the history cannot be kept: the disk holding %1 is full (%2 bytes free)")
        .arg(shownPath(path_))
        .arg(disk.bytesAvailable());
  }
  // A write's entry is set aside there before its packet goes out, against a program killed
  // before its own entry is kept: without it such a write would leave no record.
  QString problem;
  const std::unique_ptr<StateFolder> held = folder->openFolder(kHeldFolder, true, problem);
  const QString probeName = QStringLiteral("probe-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
  QFile probe;
  if (!held ||
      held->openFile(probe, probeName, QIODevice::WriteOnly | QIODevice::NewOnly, problem) != FileOpen::Opened) {
    return QStringLiteral("the history cannot be kept: %1 cannot be written (a write's entry is set aside there)%2")
        .arg(shownPath(folder->pathOf(kHeldFolder)), problem.isEmpty() ? QString() : QStringLiteral(": ") + problem);
  }
  probe.close();
  held->remove(probeName);
  return {};
}

}  // namespace pemaro
