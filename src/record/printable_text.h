// Text the program did not write itself (a block file, a history line edited by hand or damaged)
// on its way to a terminal, a message or a list: every character that is not printable is shown
// as an escape, so that such text can neither end a line, pass for another line or column, nor
// move the cursor or change the colours.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace pemaro {

// `text` with its control, format and line- or paragraph-separator characters as escapes: \t, \n
// and \r, \xHH up to U+00FF, \uHHHH up to U+FFFF (an unpaired surrogate too), \UHHHHHHHH beyond.
// Everything else, the backslash of a Windows path included, stays as it is.
QString printableText(QStringView text);

// `text` quoted for a message: in double quotes, as printableText writes it, with `"` and `\` as
// \" and \\ so that the quote ends where the text does.
QString quotedText(QStringView text);

// JSON as QJsonDocument writes it (which escapes only U+0000 to U+001F) with the other characters
// printableText escapes written as JSON escapes: the same JSON value, printable.
QByteArray printableJson(const QByteArray& json);

}  // namespace pemaro
