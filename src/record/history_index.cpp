// The index of ids beside the history: a header that names the file as it was when the index
// was made (or last extended), then the damaged lines whose id cannot be told (by line number)
// and the entries (by id, then start), each with a check that ties it to its index (a number
// drawn when the index is made) and to its place, so that a damaged, shuffled or borrowed record
// is never taken for the file's word. An append extends it in place: its records after the last,
// then the header, so that one cut short anywhere adds up to no index.
#include "history_index.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

#include "state_folder.h"

namespace pemaro::history_index {

namespace {

constexpr char kMagic[8] = {'P', 'S', 'B', 'I', 'D', 'S', '0', '2'};
// The header's words, in order.
enum HeaderWord : qint64 { kMagicWord, kSize, kModified, kChanged, kDamaged, kEntries, kSalt, kAppendedFrom, kCheck };
constexpr qint64 kHeaderWords = kCheck + 1;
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
  std::uint64_t check = 0x5053424944533032ULL;
  for (qint64 i = kMagicWord + 1; i < kCheck; ++i) check = mix(check, static_cast<std::uint64_t>(words[i]));
  return check;
}

struct Header {
  Stamp stamp;
  qint64 damaged = 0;
  qint64 entries = 0;
  std::uint64_t salt = 0;
  // Where the lines of the append that last extended it start; -1 for an index made by reading
  // every line.
  qint64 appendedFrom = -1;
};

QByteArray headerBytes(const Header& header) {
  qint64 words[kHeaderWords] = {};
  std::memcpy(&words[kMagicWord], kMagic, sizeof kMagic);
  words[kSize] = header.stamp.size;
  words[kModified] = header.stamp.modified;
  words[kChanged] = header.stamp.changed;
  words[kDamaged] = header.damaged;
  words[kEntries] = header.entries;
  words[kSalt] = static_cast<qint64>(header.salt);
  words[kAppendedFrom] = header.appendedFrom;
  words[kCheck] = static_cast<qint64>(headerCheck(words));
  return {reinterpret_cast<const char*>(words), static_cast<qsizetype>(sizeof words)};
}

struct Record {
  qint64 key;  // the id, or a damaged line's number
  qint64 start;
};

void addRecord(QByteArray& bytes, std::uint64_t salt, qint64 place, const Record& record) {
  const qint64 words[kRecordWords] = {record.key, record.start, recordCheck(salt, place, record.key, record.start)};
  bytes.append(reinterpret_cast<const char*>(words), static_cast<qsizetype>(sizeof words));
}

// The index as it is mapped, once its header has proved whole and its size that of its records.
struct View {
  const uchar* map = nullptr;
  qint64 size = 0;
  Header header;

  qint64 word(qint64 at) const {
    qint64 value = 0;
    std::memcpy(&value, map + at * 8, 8);
    return value;
  }
  qint64 records() const { return header.damaged + header.entries; }
  std::optional<Record> record(qint64 place) const {
    if (place < 0 || place >= records()) return std::nullopt;
    const qint64 at = kHeaderWords + place * kRecordWords;
    const Record found{word(at), word(at + 1)};
    if (word(at + 2) != recordCheck(header.salt, place, found.key, found.start)) return std::nullopt;
    return found;
  }
};

std::optional<View> viewOf(QFile& index) {
  View view;
  view.size = index.size();
  if (view.size < kHeaderWords * 8 || view.size % 8 != 0) return std::nullopt;
  view.map = index.map(0, view.size);
  if (!view.map) return std::nullopt;
  qint64 words[kHeaderWords];
  for (qint64 i = 0; i < kHeaderWords; ++i) words[i] = view.word(i);
  if (std::memcmp(&words[kMagicWord], kMagic, 8) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(words[kCheck]) != headerCheck(words)) return std::nullopt;
  Header& header = view.header;
  header = {{words[kSize], words[kModified], words[kChanged]},
            words[kDamaged],
            words[kEntries],
            static_cast<std::uint64_t>(words[kSalt]),
            words[kAppendedFrom]};
  if (header.damaged < 0 || header.entries < 0 || header.damaged > view.size || header.entries > view.size ||
      view.size != (kHeaderWords + (header.damaged + header.entries) * kRecordWords) * 8)
    return std::nullopt;
  if (header.appendedFrom < -1 || header.appendedFrom >= header.stamp.size) return std::nullopt;
  return view;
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

// The id of a line that is a whole entry.
std::optional<qint64> idOf(const history_lines::Line& line) {
  if (line.tooLong) return std::nullopt;
  if (const auto plain = history_lines::plainId(line.bytes)) return plain;
  const auto entry = entryFromJson(line.bytes.trimmed());
  return entry ? std::optional<qint64>(entry->id) : std::nullopt;
}

// Whether the lines from `from` to the file's end are whole entries, one for each of the index's
// last records, at their places and with their ids, and no record before them points among them:
// the lines of the append that extended the index stand as it wrote them.
bool appendedLinesStand(const View& view, QFile& history, qint64 from, qint64 size) {
  if (from < 0 || from >= size) return false;
  if (from > 0 && (!history.seek(from - 1) || history.read(1) != "\n")) return false;
  std::vector<Record> lines;
  history_lines::ForwardLines forward(history, from, size);
  while (const auto line = forward.next()) {
    const auto id = idOf(*line);
    if (!id || static_cast<qint64>(lines.size()) >= view.header.entries) return false;
    lines.push_back({*id, line->start});
  }
  const qint64 first = view.records() - static_cast<qint64>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto found = view.record(first + static_cast<qint64>(i));
    if (!found || found->key != lines[i].key || found->start != lines[i].start) return false;
  }
  if (first > view.header.damaged) {
    const auto before = view.record(first - 1);
    if (!before || before->start >= from || before->key >= lines.front().key) return false;
  }
  return !lines.empty();
}

// Whether the index names the file as it stands (`now`): the same size and times, and either
// made after the file's last change (a change since, even one that keeps the size and sets the
// time of change back, moves the time of any change) or made in the tick of an append of ours
// whose lines still stand as the index has them.
bool namesTheFile(const View& view, const QFile& index, QFile& history, const Stamp& now) {
  if (view.header.stamp != now) return false;
  const qint64 madeAt = index.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
  if (madeAt > now.changed && madeAt > now.modified) return true;
  return view.header.appendedFrom >= 0 && appendedLinesStand(view, history, view.header.appendedFrom, now.size);
}

}  // namespace

QString indexNameOf(const QString& historyPath) { return QFileInfo(historyPath).fileName() + QStringLiteral(".ids"); }

Stamp stampOf(const QFile& history) {
  return {history.size(), history.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(),
          history.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()};
}

Builder::Builder(const QFile& history) : stamp_(stampOf(history)) {}

void Builder::save(const QFile& history, const QString& historyPath) {
  if (stampOf(history) != stamp_) return;
  const auto byKey = [](const Record& a, const Record& b) {
    return a.key != b.key ? a.key < b.key : a.start < b.start;
  };
  if (!std::is_sorted(entries_.begin(), entries_.end(), byKey)) std::sort(entries_.begin(), entries_.end(), byKey);
  Header header;
  header.stamp = stamp_;
  header.damaged = static_cast<qint64>(damaged_.size());
  header.entries = static_cast<qint64>(entries_.size());
  header.salt = QRandomGenerator::global()->generate64();
  QByteArray bytes = headerBytes(header);
  bytes.reserve(static_cast<qsizetype>((kHeaderWords + (header.damaged + header.entries) * kRecordWords) * 8));
  qint64 place = 0;
  for (const auto* part : {&damaged_, &entries_}) {
    for (const auto& record : *part) addRecord(bytes, header.salt, place++, {record.key, record.start});
  }
  QString problem;
  const QFileInfo info(historyPath);
  const auto folder = StateFolder::open(info.absolutePath(), false, problem);
  if (!folder) return;
  // A cache: an index that cannot be put in place is simply not there.
  if (!folder->replaceFile(indexNameOf(historyPath), bytes, false).isEmpty()) folder->remove(indexNameOf(historyPath));
}

void followAppend(QFile& history, const StateFolder& folder, const QString& historyPath, const Stamp& before,
                  const Stamp& written, const std::vector<Appended>& lines) {
  if (lines.empty()) return;
  // Changed during the wait for the disk: by a hand, since appends take the lock.
  const Stamp after = stampOf(history);
  if (after != written) return;
  const QString name = indexNameOf(historyPath);
  QFile index;
  QString problem;
  // Only one that is there is extended: none is made here.
  if (folder.openFile(index, name, QIODevice::ReadOnly, problem) != FileOpen::Opened) return;
  index.close();
  if (folder.openFile(index, name, QIODevice::ReadWrite, problem) != FileOpen::Opened) return;
  Header header;
  qint64 at = 0;
  {
    const auto view = viewOf(index);
    if (!view) return;
    // The file as it was just before the append, or the index is left to be made anew.
    if (!namesTheFile(*view, index, history, before)) return;
    // Ids rise by one per line as the append gives them; one the index holds already (a hand
    // edit may have put it on any older line) is an id held twice, which only a reading of every
    // line tells: the index no longer matches, and the next lookup makes it anew.
    if (view->header.entries > 0) {
      const auto last = view->record(view->records() - 1);
      if (!last || last->key >= lines.front().id) return;
    }
    header = view->header;
    at = view->size;
    index.unmap(const_cast<uchar*>(view->map));
  }
  QByteArray records;
  qint64 place = header.damaged + header.entries;
  qint64 previous = 0;
  for (const Appended& line : lines) {
    if (line.id <= previous || line.start < before.size || line.start >= after.size) return;
    previous = line.id;
    addRecord(records, header.salt, place++, {line.id, line.start});
  }
  header.stamp = after;
  header.entries += static_cast<qint64>(lines.size());
  header.appendedFrom = before.size;
  const QByteArray head = headerBytes(header);
  // Records first, the header last: cut short in between, the header still names the old size.
  if (!index.seek(at) || index.write(records) != records.size() || !index.seek(0) || index.write(head) != head.size() ||
      !index.flush()) {
    index.close();
    folder.remove(name);  // no index is better than a broken one
  }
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
  const auto view = viewOf(index);
  if (!view) return std::nullopt;
  // The file as the index knows it, changed by nothing since: an edit that keeps the size and
  // sets the time of change back still moves the time of any change, and one in the very tick
  // the index was made in could not be told by times at all, so such an index is not trusted
  // unless it is an append of ours that made it, and that append's lines stand as it wrote them.
  const Stamp now = stampOf(history);
  if (!namesTheFile(*view, index, history, now)) return std::nullopt;
  const qint64 damagedCount = view->header.damaged, entryCount = view->header.entries;
  const auto record = [&](qint64 place) { return view->record(place); };

  // Every damaged line whose id cannot be told is looked at again: it must still be damaged.
  // They are told only once the index has proved good, so that nothing is told twice.
  std::vector<std::pair<history_lines::Line, qint64>> damaged;
  const QByteArray digits = QByteArray::number(id);
  // A reading of every line lists them once each, in the file's order: a list that does not is
  // no reading's, and would have its lines read and told as often as it names them.
  qint64 lastNumber = 0, lastStart = -1;
  for (qint64 place = 0; place < damagedCount; ++place) {
    const auto found = record(place);
    if (!found || found->key <= lastNumber || found->start <= lastStart) return std::nullopt;
    lastNumber = found->key;
    lastStart = found->start;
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
