// Inside the history: a note beside the file of where each id's line starts, so that an entry is
// found by its id in a few pages however long the history has grown. It is a cache, never the
// record: it is trusted only while the file's size and times are those it was made at, and it was
// made after the file's last change (so that a change in the same tick of the clock cannot hide
// behind equal times); the line it points at must hold the id; an id that more than one line
// holds, or anything in it that does not add up, sends the lookup back to reading every line,
// which makes it anew. Losing it, or finding it damaged or another file's, costs one such read.
//
// The program's own append carries it along (followAppend), so that the lookup right after a
// write costs no reading of every line: only an index that was the file's just before the append
// is extended, by the lines the append wrote. Written in the tick of that append, it is trusted
// as long as those lines still stand where it says; an edit in that very tick that keeps the size
// and leaves those lines alone is the one change it cannot tell, as the note of the largest id
// cannot either.
#pragma once

#include <QFile>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "history.h"
#include "history_lines.h"

namespace pemaro {
class StateFolder;
}

namespace pemaro::history_index {

// The file as a change leaves it: its size and times (in ms), of its content and of any change.
struct Stamp {
  qint64 size = 0;
  qint64 modified = 0;
  qint64 changed = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const QFile& history);

// The index's name beside the history ("history.jsonl.ids").
QString indexNameOf(const QString& historyPath);

// How the reader takes a line apart, and is told of a damaged line (with its number) whose id
// cannot be told, and so may have been the one asked for.
struct Reading {
  std::function<std::optional<HistoryEntry>(const history_lines::Line&, bool& damaged)> entryOf;
  std::function<void(const history_lines::Line&, qint64 number)> damagedLine;
};

// What a lookup by the index found: the entry (or none, when no line holds the id). Nothing when
// the index cannot answer (missing, stale, damaged, or the id is held twice): then every line is
// to be read, and nothing has been told yet.
std::optional<std::optional<HistoryEntry>> lookUp(QFile& history, const QString& historyPath, qint64 id,
                                                  const Reading& reading);

// What a reading of every line makes the index from: each line's start, with its id or, for a
// damaged line whose id cannot be told, its number.
class Builder {
 public:
  explicit Builder(const QFile& history);
  void entry(qint64 id, qint64 start) { entries_.push_back({id, start}); }
  void damaged(qint64 number, qint64 start) { damaged_.push_back({number, start}); }
  // Puts the index beside the history, unless the file changed while it was read. Not synced:
  // one lost costs a reading of every line.
  void save(const QFile& history, const QString& historyPath);

 private:
  struct Record {
    qint64 key;  // the id, or a damaged line's number
    qint64 start;
  };
  Stamp stamp_;
  std::vector<Record> entries_;
  std::vector<Record> damaged_;
};

// A line the program appended: its id and where it starts.
struct Appended {
  qint64 id;
  qint64 start;
};

// Called by the append under the history's lock, once its lines are on disk: `before` is the
// file as it was just before them (which ended with a newline), `written` as their write left it
// (taken at once, before the wait for the disk), `lines` what they were, in file order. The index
// beside the history, when it was the file's at `before`, holds no id as large as theirs, and
// nothing changed the file since `written`, is extended by them and names the file as it stands;
// any other is left alone (it no longer matches, and the next lookup makes it anew). Not synced.
void followAppend(QFile& history, const StateFolder& folder, const QString& historyPath, const Stamp& before,
                  const Stamp& written, const std::vector<Appended>& lines);

}  // namespace pemaro::history_index
