// Inside the history: its file's lines, read forward from any offset or backward from the end,
// a block at a time, never holding more than a block and one line. A line longer than
// kMaxHistoryLine is damage: it is passed over (its bytes are not kept), however long it is.
// Only the bytes the file held when the reader was made are read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace pemaro::history_lines {

inline constexpr qint64 kMaxLine = 64 * 1024;
inline constexpr qint64 kBlock = 64 * 1024;
// The largest id: every id from 1 to it is a double and a JSON number that any reader keeps whole.
inline constexpr qint64 kMaxId = (qint64{1} << 53) - 1;

struct Line {
  qint64 start = 0;      // offset of its first byte
  qint64 end = 0;        // offset just past it (its newline, or the file's end)
  QByteArray bytes;      // without the newline; empty when too long
  bool tooLong = false;  // longer than kMaxLine
  qint64 fromEnd = 0;    // backward only: 1 for the file's last line, 2 for the one before, ...
};

class ForwardLines {
 public:
  // From offset `from`, which is taken as a line's start.
  ForwardLines(QFile& file, qint64 from, qint64 size);
  std::optional<Line> next();

 private:
  QFile& file_;
  qint64 size_;
  QByteArray buffer_;
  qsizetype head_ = 0;  // where the next line starts in buffer_
  qint64 bufferAt_;     // the file offset of buffer_[0]
  qint64 readTo_;       // the file offset of the first byte not yet read
};

class BackwardLines {
 public:
  BackwardLines(QFile& file, qint64 size);
  std::optional<Line> previous();
  bool atStart() const { return !left_; }
  // The bytes read but not given yet: the lines before the last one given, the first of them
  // cut short unless it starts the file.
  QByteArrayView unread() const { return buffer_; }
  bool unreadStartsALine() const { return bufferAt_ == 0; }
  // The line number (1-based, from the file's start) of a line given by previous. The first
  // time before the start is reached, it counts the newlines that are still ahead.
  qint64 numberOf(const Line& line);

 private:
  QFile& file_;
  QByteArray buffer_;  // the bytes [bufferAt_, end_) not given yet
  qint64 bufferAt_;
  qint64 end_;  // where the next line to give ends
  bool left_;   // a line (maybe empty) ends at end_
  qint64 given_ = 0;
  std::optional<qint64> total_;
};

// The id a JSON value gives, when it is a whole number from 1 to kMaxId.
std::optional<qint64> idFrom(const QJsonValue& value);

// The id a line holds if it is an entry at all, told without taking it apart: for a line as
// append writes it (no escapes, one object, one "id": with a plain number), which has no other
// place for an id. Nothing for any other line: only taking it apart can tell.
std::optional<qint64> plainId(QByteArrayView line);

// Why a line is no entry, for a warning: "longer than 64 KiB", "not a JSON object" (or what is
// wrong with its JSON), an id out of range, or a missing or malformed field.
QString damageOf(const Line& line);

// The warnings about damaged lines as one reading meets them: the first kTold one by one, the
// rest only counted, so that a file of thousands of damaged lines makes a handful of lines of
// warning and one more that says how many were left untold, and where.
class DamageWarnings {
 public:
  static constexpr int kTold = 5;
  explicit DamageWarnings(QString path) : path_(std::move(path)) {}
  // A warning about `count` damaged lines, the lowest and highest numbered of them given: into
  // `told` while fewer than kTold warnings have gone there, else counted.
  void add(QStringList& told, const QString& warning, qint64 lowest, qint64 highest, qint64 count = 1);
  // The lines counted and not told, in one warning naming the file; empty when there are none.
  QString untold() const;

 private:
  QString path_;
  int told_ = 0;
  qint64 untold_ = 0;
  qint64 lowest_ = 0;
  qint64 highest_ = 0;
};

// The damage of an entry whose id other lines hold too: `numbers` are the lines (1-based),
// in file order.
QString sharedIdDamage(qint64 id, const std::vector<qint64>& numbers);

}  // namespace pemaro::history_lines
