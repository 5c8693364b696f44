// Reading the history: line by line from any offset or from the end, so that the newest
// entries, or one entry by its id, cost a few blocks of the file however long it has grown.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "history.h"
#include "history_index.h"
#include "history_lines.h"
#include "state_folder.h"
#include "strict_json.h"
#include "user_folders.h"

namespace pemaro {

namespace history_lines {

namespace {

// The bytes [at, at + count) of the file; fewer when it has shrunk or cannot be read.
QByteArray readAt(QFile& file, qint64 at, qint64 count) {
  if (!file.seek(at)) return {};
  return file.read(count);
}

}  // namespace

ForwardLines::ForwardLines(QFile& file, qint64 from, qint64 size)
    : file_(file), size_(size), bufferAt_(from), readTo_(from) {}

std::optional<Line> ForwardLines::next() {
  const qint64 start = bufferAt_ + head_;
  if (start >= size_) return std::nullopt;
  bool tooLong = false;
  qsizetype from = head_;
  for (;;) {
    const qsizetype newline = buffer_.indexOf('\n', from);
    if (newline >= 0 || readTo_ >= size_) {
      const qsizetype stop = newline >= 0 ? newline : buffer_.size();
      Line line;
      line.start = start;
      line.end = bufferAt_ + stop + (newline >= 0 ? 1 : 0);
      line.tooLong = tooLong || (bufferAt_ + stop) - start > kMaxLine;
      if (!line.tooLong) line.bytes = buffer_.mid(head_, stop - head_);
      head_ = newline >= 0 ? newline + 1 : buffer_.size();
      return line;
    }
    // More of the line is needed: what the buffer holds before it goes, and a line already
    // too long is not kept at all.
    if (buffer_.size() - head_ > kMaxLine) {
      tooLong = true;
      bufferAt_ += buffer_.size();
      buffer_.clear();
    } else {
      buffer_.remove(0, head_);
      bufferAt_ += head_;
    }
    head_ = 0;
    from = buffer_.size();
    const QByteArray block = readAt(file_, readTo_, std::min(kBlock, size_ - readTo_));
    if (block.isEmpty()) {
      size_ = readTo_;  // the file shrank or cannot be read: it ends here
      continue;
    }
    buffer_ += block;
    readTo_ += block.size();
  }
}

BackwardLines::BackwardLines(QFile& file, qint64 size) : file_(file), bufferAt_(size), end_(size), left_(size > 0) {
  if (size == 0) return;
  buffer_ = readAt(file_, std::max<qint64>(0, size - kBlock), std::min(kBlock, size));
  bufferAt_ = size - buffer_.size();
  end_ = bufferAt_ + buffer_.size();
  if (buffer_.isEmpty()) {
    left_ = false;
  } else if (buffer_.endsWith('\n')) {
    // The newline ends the last line; no line follows it.
    buffer_.chop(1);
    --end_;
  }
}

std::optional<Line> BackwardLines::previous() {
  if (!left_) return std::nullopt;
  const qint64 end = end_;
  bool tooLong = false;
  for (;;) {
    const qsizetype newline = buffer_.lastIndexOf('\n');
    if (newline >= 0 || bufferAt_ == 0) {
      Line line;
      line.start = bufferAt_ + newline + 1;  // 0 at the file's start (newline is -1 there)
      line.end = end;
      line.tooLong = tooLong || end - line.start > kMaxLine;
      if (!line.tooLong) line.bytes = buffer_.mid(newline + 1);
      line.fromEnd = ++given_;
      if (newline >= 0) {
        buffer_.truncate(newline);
        end_ = bufferAt_ + newline;
      } else {
        buffer_.clear();
        end_ = 0;
        left_ = false;
      }
      return line;
    }
    if (buffer_.size() > kMaxLine) {
      tooLong = true;
      buffer_.clear();
    }
    const qint64 count = std::min(kBlock, bufferAt_);
    const QByteArray block = readAt(file_, bufferAt_ - count, count);
    if (block.size() != count) {
      // Cannot be read (it shrank under us): what was read is all there is.
      bufferAt_ = 0;
      continue;
    }
    buffer_.prepend(block);
    bufferAt_ -= count;
  }
}

qint64 BackwardLines::numberOf(const Line& line) {
  if (!total_) {
    qint64 ahead = 0;
    if (left_) {
      // The lines not given yet: one more than the newlines in [0, end_).
      ahead = 1 + std::count(buffer_.cbegin(), buffer_.cend(), '\n');
      for (qint64 at = 0; at < bufferAt_;) {
        const QByteArray block = readAt(file_, at, std::min(kBlock * 16, bufferAt_ - at));
        if (block.isEmpty()) break;
        ahead += std::count(block.cbegin(), block.cend(), '\n');
        at += block.size();
      }
    }
    total_ = ahead + given_;
  }
  return *total_ - line.fromEnd + 1;
}

std::optional<qint64> idFrom(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // A whole number, kept exactly: a larger one may have been rounded on its way in, and could
  // not be counted on from there.
  const double number = value.toDouble();
  if (!(number >= 1 && number <= static_cast<double>(kMaxId)) || std::floor(number) != number) return std::nullopt;
  return static_cast<qint64>(number);
}

std::optional<qint64> plainId(QByteArrayView line) {
  constexpr QByteArrayView kKey("\"id\":");
  // Without a backslash every quote is a string's start or end, so "id": is a key; with one
  // object only, it is the entry's.
  if (line.contains('\\')) return std::nullopt;
  const qsizetype brace = line.indexOf('{');
  if (brace < 0 || line.indexOf('{', brace + 1) >= 0) return std::nullopt;
  const qsizetype key = line.indexOf(kKey);
  if (key < 0 || line.indexOf(kKey, key + kKey.size()) >= 0) return std::nullopt;
  qsizetype at = key + kKey.size();
  if (at >= line.size() || line[at] < '1' || line[at] > '9') return std::nullopt;
  qint64 id = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    id = id * 10 + (line[at] - '0');
    if (id > kMaxId) return std::nullopt;
  }
  // A fraction or an exponent may still make a whole number of it: only the parser can say.
  if (at < line.size() && line[at] != ',' && line[at] != '}' && line[at] != ' ') return std::nullopt;
  return id;
}

QString damageOf(const Line& line) {
  if (line.tooLong) return QStringLiteral("longer than %1 KiB").arg(kMaxLine / 1024);
  const StrictJson strict = strictJsonObject(line.bytes.trimmed(), true);
  if (strict.problem == StrictJson::Problem::KeyTwice) return strict.error;
  if (strict.problem != StrictJson::Problem::None) return QStringLiteral("not a JSON object");
  if (!idFrom(strict.object.value(QStringLiteral("id")))) {
    return QStringLiteral("its id is not a whole number from 1 to %1").arg(kMaxId);
  }
  return QStringLiteral("a field is missing or malformed");
}

void DamageWarnings::add(QStringList& told, const QString& warning, qint64 lowest, qint64 highest, qint64 count) {
  if (told_ < kTold) {
    ++told_;
    told << warning;
    return;
  }
  lowest_ = untold_ == 0 ? lowest : std::min(lowest_, lowest);
  highest_ = untold_ == 0 ? highest : std::max(highest_, highest);
  untold_ += count;
}

QString DamageWarnings::untold() const {
  if (untold_ == 0) return {};
  const QString file = shownPath(path_);
  if (untold_ == 1)
    return QStringLiteral("%1: 1 more damaged line (line %2) is not told by itself").arg(file).arg(lowest_);
  return QStringLiteral("%1: %2 more damaged lines, from line %3 to line %4, are not told one by one")
      .arg(file)
      .arg(untold_)
      .arg(lowest_)
      .arg(highest_);
}

QString sharedIdDamage(qint64 id, const std::vector<qint64>& numbers) {
  QStringList lines;
  for (const qint64 number : numbers) lines << QString::number(number);
  const QString last = lines.takeLast();
  return QStringLiteral("lines %1 and %2 hold id %3 alike, and which is meant cannot be told")
      .arg(lines.join(QStringLiteral(", ")), last)
      .arg(id);
}

}  // namespace history_lines

namespace {

using history_lines::Line;

QString damageWarning(const QString& path, qint64 number, const Line& line) {
  return QStringLiteral("%1: line %2 is damaged (%3) and was skipped")
      .arg(shownPath(path))
      .arg(number)
      .arg(history_lines::damageOf(line));
}

QString notReadWarning(const QString& problem) { return problem + QStringLiteral("; the history was not read"); }

QString sharedIdWarning(const QString& path, qint64 id, const std::vector<qint64>& numbers) {
  return QStringLiteral("%1: %2; restore and export refuse it")
      .arg(shownPath(path), history_lines::sharedIdDamage(id, numbers));
}

// The entry a line holds; nothing for an empty line or damage.
std::optional<HistoryEntry> entryOf(const Line& line, bool& damaged) {
  damaged = false;
  if (line.tooLong) {
    damaged = true;
    return std::nullopt;
  }
  const QByteArray text = line.bytes.trimmed();
  if (text.isEmpty()) return std::nullopt;
  auto entry = entryFromJson(text);
  damaged = !entry;
  return entry;
}

}  // namespace

// The ids a reading from the end has met, each with the line (counted from the end) of its
// newest holder, kept as runs of ids that fall by one line by line: a history as append keeps it
// is one run however long it is, and a list of all of it holds no more than one of a few entries.
class SeenIds {
 public:
  // Notes `id` on line `fromEnd`; the line of its newest holder when it was met before.
  std::optional<qint64> add(qint64 id, qint64 fromEnd) {
    if (const auto run = runOf(id); run != runs_.end()) return run->second.fromEndAtHighest + (run->first - id);
    // The line after the one that holds id + 1, in the run that starts there: the run goes on.
    if (const auto above = runOf(id + 1); above != runs_.end() && above->second.lowest == id + 1 &&
                                          above->second.fromEndAtHighest + (above->first - id - 1) + 1 == fromEnd) {
      above->second.lowest = id;
      return std::nullopt;
    }
    runs_.emplace(id, Run{id, fromEnd});
    return std::nullopt;
  }

 private:
  struct Run {
    qint64 lowest;            // its ids are lowest..highest (the key)
    qint64 fromEndAtHighest;  // id k is on line fromEndAtHighest + (highest - k)
  };
  using Runs = std::map<qint64, Run>;
  Runs::iterator runOf(qint64 id) {
    const auto run = runs_.lower_bound(id);
    return run != runs_.end() && run->second.lowest <= id ? run : runs_.end();
  }
  Runs runs_;
};

struct HistoryCursor::State {
  QString path;
  QString port;
  QByteArray portText;  // "\"COM3\"": a line without it (and without escapes) is not the port's
  QFile file;
  QString problem;
  std::optional<history_lines::BackwardLines> lines;
  std::optional<HistoryEntry> next;  // read ahead, to know whether there is more
  // Every id given so far, with the line (counted from the end) of its newest holder.
  SeenIds seen;
  std::unordered_map<qint64, QString> shared;           // ids met again, with their damage
  std::optional<history_lines::DamageWarnings> damage;  // for the cursor's life, over its pages

  std::optional<HistoryEntry> nextEntry(QStringList& warnings) {
    if (next) return std::exchange(next, std::nullopt);
    if (!lines) return std::nullopt;
    while (const auto line = lines->previous()) {
      if (!port.isEmpty() && !line->tooLong && !line->bytes.contains(portText) && !line->bytes.contains('\\')) continue;
      bool damaged = false;
      if (auto entry = entryOf(*line, damaged)) {
        if (!port.isEmpty() && entry->port != port) continue;
        if (const auto newer = seen.add(entry->id, line->fromEnd)) {
          history_lines::Line newest;
          newest.fromEnd = *newer;
          const std::vector<qint64> numbers{lines->numberOf(*line), lines->numberOf(newest)};
          entry->damage = history_lines::sharedIdDamage(entry->id, numbers);
          shared[entry->id] = entry->damage;
          damage->add(warnings, sharedIdWarning(path, entry->id, numbers), numbers[0], numbers[1]);
        }
        return entry;
      } else if (damaged) {
        const qint64 number = lines->numberOf(*line);
        damage->add(warnings, damageWarning(path, number, *line), number, number);
      }
    }
    return std::nullopt;
  }
};

HistoryCursor::HistoryCursor(const QString& path, QString port) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->damage.emplace(path);
  state_->portText = '"' + port.toUtf8() + '"';
  state_->port = std::move(port);
  if (openInStateFolder(state_->file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, state_->problem) ==
      FileOpen::Opened) {
    state_->lines.emplace(state_->file, state_->file.size());
  }
}

HistoryCursor::~HistoryCursor() = default;

History::Page HistoryCursor::older(std::size_t count) {
  History::Page page;
  if (!state_->problem.isEmpty()) {
    page.warnings << notReadWarning(std::exchange(state_->problem, QString()));
    page.unreadable = true;
    return page;
  }
  while (count == 0 || page.entries.size() < count) {
    auto entry = state_->nextEntry(page.warnings);
    if (!entry) break;
    page.entries.push_back(std::move(*entry));
  }
  if (count != 0 && page.entries.size() == count) state_->next = state_->nextEntry(page.warnings);
  page.more = state_->next.has_value();
  // The newer holder of an id met again is damaged too, while it is still to be given.
  for (HistoryEntry& entry : page.entries) {
    if (const auto found = state_->shared.find(entry.id); found != state_->shared.end() && entry.damage.isEmpty())
      entry.damage = found->second;
  }
  state_->shared.clear();
  std::reverse(page.warnings.begin(), page.warnings.end());  // met from the end: put in file order
  return page;
}

QString HistoryCursor::untoldDamage() const { return state_->damage->untold(); }

bool HistoryCursor::atStart() const { return !state_->next && (!state_->lines || state_->lines->atStart()); }

History::Page History::newest(std::size_t count, const QString& port) const {
  HistoryCursor cursor(path_, port);
  Page page = cursor.older(count);
  if (const QString untold = cursor.untoldDamage(); !untold.isEmpty()) page.warnings << untold;
  return page;
}

History::Contents History::read() const {
  Contents contents;
  QFile file(path_);
  QString problem;
  switch (openInStateFolder(file, path_, QIODevice::ReadOnly | QIODevice::Unbuffered, problem)) {
    case FileOpen::Missing: return contents;
    case FileOpen::Refused: contents.warnings << notReadWarning(problem); return contents;
    case FileOpen::Opened: break;
  }
  history_lines::DamageWarnings damage(path_);
  history_lines::ForwardLines lines(file, 0, file.size());
  qint64 number = 0;
  std::map<qint64, std::vector<qint64>> holders;  // id: the lines that hold it
  while (const auto line = lines.next()) {
    ++number;
    bool damaged = false;
    if (auto entry = entryOf(*line, damaged)) {
      holders[entry->id].push_back(number);
      contents.entries.push_back(std::move(*entry));
    } else if (damaged) {
      damage.add(contents.warnings, damageWarning(path_, number, *line), number, number);
    }
  }
  for (HistoryEntry& entry : contents.entries) {
    const std::vector<qint64>& numbers = holders[entry.id];
    if (numbers.size() > 1) entry.damage = history_lines::sharedIdDamage(entry.id, numbers);
  }
  for (const auto& [id, numbers] : holders) {
    // Every holder but one is a line too many, as a reader from the end counts them.
    if (numbers.size() > 1)
      damage.add(contents.warnings, sharedIdWarning(path_, id, numbers), numbers.front(), numbers.back(),
                 static_cast<qint64>(numbers.size()) - 1);
  }
  if (const QString untold = damage.untold(); !untold.isEmpty()) contents.warnings << untold;
  return contents;
}

std::optional<HistoryEntry> History::find(qint64 id, QStringList& warnings) const {
  if (id < 1 || id > history_lines::kMaxId) return std::nullopt;  // no line may hold it
  QFile file(path_);
  QString problem;
  switch (openInStateFolder(file, path_, QIODevice::ReadOnly | QIODevice::Unbuffered, problem)) {
    case FileOpen::Missing: return std::nullopt;
    case FileOpen::Refused: warnings << notReadWarning(problem); return std::nullopt;
    case FileOpen::Opened: break;
  }
  const QByteArray digits = QByteArray::number(id);
  history_lines::DamageWarnings damage(path_);
  // The index beside the file, while it is the file's: a few pages however long the history.
  const history_index::Reading reading{entryOf, [&](const Line& line, qint64 number) {
                                         damage.add(warnings, damageWarning(path_, number, line), number, number);
                                       }};
  if (auto indexed = history_index::lookUp(file, path_, id, reading)) {
    if (const QString untold = damage.untold(); !untold.isEmpty()) warnings << untold;
    return std::move(*indexed);
  }
  // Ids rise line by line as append keeps them, but a line edited, copied or joined from another
  // history may hold any id anywhere: every line is looked at, so that an id two lines hold is
  // never taken for either's. Most lines tell their id without being taken apart. The index is
  // made on the way, for the lookups to come.
  history_index::Builder index(file);
  std::optional<HistoryEntry> found;
  std::vector<qint64> holders;
  history_lines::ForwardLines lines(file, 0, file.size());
  qint64 number = 0;
  while (const auto line = lines.next()) {
    ++number;
    const auto plain = line->tooLong ? std::nullopt : history_lines::plainId(line->bytes);
    if (plain) {
      index.entry(*plain, line->start);
      if (*plain != id) continue;
    }
    bool damaged = false;
    auto entry = entryOf(*line, damaged);
    if (!plain && entry) index.entry(entry->id, line->start);
    if (!plain && damaged) index.damaged(number, line->start);
    // Damage is told where it may have cost the entry asked for.
    if (damaged && (line->tooLong || line->bytes.contains(digits) || line->bytes.contains('\\')))
      damage.add(warnings, damageWarning(path_, number, *line), number, number);
    if (!entry || entry->id != id) continue;
    holders.push_back(number);
    if (!found) found = std::move(entry);
  }
  index.save(file, path_);
  if (const QString untold = damage.untold(); !untold.isEmpty()) warnings << untold;
  if (holders.size() > 1) found->damage = history_lines::sharedIdDamage(id, holders);
  return found;
}

}  // namespace pemaro
