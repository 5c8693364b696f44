// The index of ids beside the history: a header that names the file as it was when the index
// was made, then the damaged lines whose id cannot be told (by line number) and the entries (by
// id, then start), each with a check that ties it to the header and to its place, so that a
// damaged, shuffled or borrowed record is never taken for the file's word.
#include "history_index.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "state_folder.h"

namespace pemaro::history_index {

namespace {

constexpr char kMagic[8] = {'P', 'S', 'B', 'I', 'D', 'S', '0', '1'};
constexpr qint64 kHeaderWords = 7;  // magic, size, modified, changed, damaged, entries, check
constexpr qint64 kRecordWords = 3;  // key, start, check

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  std::uint64_t x = seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

qint64 recordCheck(std::uint64_t salt, qint64 place, qint64 key, qint64 start) {
  return static_cast<qint64>(mix(mix(mix(salt, static_cast<std::uint64_t>(place)), static_cast<std::uint64_t>(key)),
                                 static_cast<std::uint64_t>(start)));
}

std::uint64_t headerCheck(const qint64* words) {
  std::uint64_t check = 0x5053424944533031ULL;
  for (qint64 i = 1; i < kHeaderWords - 1; ++i) check = mix(check, static_cast<std::uint64_t>(words[i]));
  return check;
}

// The line that starts at `start`, if one does: the byte before it is a newline.
std::optional<history_lines::Line> lineAt(QFile& history, qint64 start, qint64 size) {
  if (start < 0 || start >= size) return std::nullopt;
  if (start > 0) {
    if (!history.seek(start - 1) || history.read(1) != "\n") return std::nullopt;
  }
  history_lines::ForwardLines lines(history, start, size);
  return lines.next();
}

}  // namespace

QString indexNameOf(const QString& historyPath) { return QFileInfo(historyPath).fileName() + QStringLiteral(".ids"); }

Builder::Stamp Builder::stampOf(const QFile& history) {
  return {history.size(), history.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(),
          history.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()};
}

Builder::Builder(const QFile& history) : stamp_(stampOf(history)) {}

void Builder::save(const QFile& history, const QString& historyPath) {
  const Stamp now = stampOf(history);
  if (now.size != stamp_.size || now.modified != stamp_.modified || now.changed != stamp_.changed) return;
  const auto byKey = [](const Record& a, const Record& b) {
    return a.key != b.key ? a.key < b.key : a.start < b.start;
  };
  if (!std::is_sorted(entries_.begin(), entries_.end(), byKey)) std::sort(entries_.begin(), entries_.end(), byKey);
  const auto records = static_cast<qint64>(damaged_.size()) + static_cast<qint64>(entries_.size());
  std::vector<qint64> words;
  words.reserve(static_cast<std::size_t>(kHeaderWords + records * kRecordWords));
  qint64 magic = 0;
  std::memcpy(&magic, kMagic, sizeof magic);
  words = {magic,
           stamp_.size,
           stamp_.modified,
           stamp_.changed,
           static_cast<qint64>(damaged_.size()),
           static_cast<qint64>(entries_.size()),
           0};
  const std::uint64_t salt = headerCheck(words.data());
  words[kHeaderWords - 1] = static_cast<qint64>(salt);
  qint64 place = 0;
  for (const auto* part : {&damaged_, &entries_}) {
    for (const Record& record : *part) {
      words.insert(words.end(), {record.key, record.start, recordCheck(salt, place++, record.key, record.start)});
    }
  }
  QString problem;
  const QFileInfo info(historyPath);
  const auto folder = StateFolder::open(info.absolutePath(), false, problem);
  if (!folder) return;
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                         static_cast<qsizetype>(words.size() * sizeof(qint64)));
  // A cache: an index that cannot be put in place is simply not there.
  if (!folder->replaceFile(indexNameOf(historyPath), bytes, false).isEmpty()) folder->remove(indexNameOf(historyPath));
}

std::optional<std::optional<HistoryEntry>> lookUp(QFile& history, const QString& historyPath, qint64 id,
                                                  const Reading& reading) {
  QString problem;
  const QFileInfo info(historyPath);
  const auto folder = StateFolder::open(info.absolutePath(), false, problem);
  if (!folder) return std::nullopt;
  QFile index;
  if (folder->openFile(index, indexNameOf(historyPath), QIODevice::ReadOnly, problem) != FileOpen::Opened)
    return std::nullopt;
  const qint64 indexSize = index.size();
  if (indexSize < kHeaderWords * 8 || indexSize % 8 != 0) return std::nullopt;
  const uchar* map = index.map(0, indexSize);
  if (!map) return std::nullopt;
  const auto word = [&](qint64 at) {
    qint64 value = 0;
    std::memcpy(&value, map + at * 8, 8);
    return value;
  };
  qint64 header[kHeaderWords];
  for (qint64 i = 0; i < kHeaderWords; ++i) header[i] = word(i);
  if (std::memcmp(&header[0], kMagic, 8) != 0) return std::nullopt;
  const std::uint64_t salt = headerCheck(header);
  if (static_cast<std::uint64_t>(header[kHeaderWords - 1]) != salt) return std::nullopt;
  const qint64 damagedCount = header[4], entryCount = header[5];
  if (damagedCount < 0 || entryCount < 0 || damagedCount > indexSize || entryCount > indexSize ||
      indexSize != (kHeaderWords + (damagedCount + entryCount) * kRecordWords) * 8)
    return std::nullopt;
  // The file as the index knows it, changed by nothing since: an edit that keeps the size and
  // sets the time of change back still moves the time of any change, and one in the very tick
  // the index was made in could not be told by times at all, so such an index is not trusted.
  const Builder::Stamp now = Builder::stampOf(history);
  if (now.size != header[1] || now.modified != header[2] || now.changed != header[3]) return std::nullopt;
  const qint64 madeAt = index.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
  if (madeAt <= now.changed || madeAt <= now.modified) return std::nullopt;

  struct Record {
    qint64 key, start;
  };
  const auto record = [&](qint64 place) -> std::optional<Record> {
    const qint64 at = kHeaderWords + place * kRecordWords;
    const Record found{word(at), word(at + 1)};
    if (word(at + 2) != recordCheck(salt, place, found.key, found.start)) return std::nullopt;
    return found;
  };

  // Every damaged line whose id cannot be told is looked at again: it must still be damaged.
  // They are told only once the index has proved good, so that nothing is told twice.
  std::vector<std::pair<history_lines::Line, qint64>> damaged;
  const QByteArray digits = QByteArray::number(id);
  for (qint64 place = 0; place < damagedCount; ++place) {
    const auto found = record(place);
    if (!found) return std::nullopt;
    auto line = lineAt(history, found->start, now.size);
    if (!line) return std::nullopt;
    if (!line->tooLong && history_lines::plainId(line->bytes)) return std::nullopt;
    bool isDamaged = false;
    if (reading.entryOf(*line, isDamaged) || !isDamaged) return std::nullopt;
    if (line->tooLong || line->bytes.contains(digits) || line->bytes.contains('\\'))
      damaged.emplace_back(std::move(*line), found->key);
  }

  // The first entry record whose id is not below the one asked for.
  qint64 low = damagedCount, high = damagedCount + entryCount;
  while (low < high) {
    const qint64 middle = low + (high - low) / 2;
    const auto found = record(middle);
    if (!found) return std::nullopt;
    if (found->key < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  std::optional<HistoryEntry> entry;
  if (low < damagedCount + entryCount) {
    const auto found = record(low);
    if (!found) return std::nullopt;
    if (found->key == id) {
      // An id two lines hold is damage that only a reading of every line words alike.
      if (low + 1 < damagedCount + entryCount) {
        const auto next = record(low + 1);
        if (!next || next->key == id) return std::nullopt;
      }
      const auto line = lineAt(history, found->start, now.size);
      if (!line) return std::nullopt;
      bool isDamaged = false;
      entry = reading.entryOf(*line, isDamaged);
      if (!entry || entry->id != id) return std::nullopt;
    }
  }
  for (const auto& [line, number] : damaged) reading.damagedLine(line, number);
  return entry;
}

}  // namespace pemaro::history_index
