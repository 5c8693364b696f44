// Reading an entry from its line. Nearly every line of the history is as append wrote it: one
// flat object, compact, its strings unescaped, its numbers whole, its time in UTC to the
// millisecond. Such a line is read here without QJsonDocument, in one pass; any other line (an
// escape, a space, a key given twice or unknown, a value of an odd type, a fraction, damage of
// any kind) is declined and goes to the strict reading, which has the last word on it. A line
// taken here gives exactly the entry the strict reading gives.
#pragma once

#include <QByteArrayView>
#include <optional>

#include "history.h"

namespace pemaro::own_lines {

// The entry of a line as append writes it, undamaged; nothing when the line is anything else
// or the reading here is not sure of it (which says nothing about the line).
std::optional<HistoryEntry> plainEntry(QByteArrayView line);

// The strict reading (strict_json.h): every line, its damage judged; nothing for a line that is
// no whole entry.
std::optional<HistoryEntry> strictEntry(const QByteArray& line);

}  // namespace pemaro::own_lines
