// Where a user's settings and the tool's own state (history, remembered port) live, by the
// platform's rules: the XDG folders on Linux; the roaming application-data folder for the
// settings and the local one for the state on Windows. Each folder holds a PemaroSetBand folder.
#pragma once

#include <QByteArray>
#include <QString>

namespace pemaro {

// The folder the settings folder is in: $XDG_CONFIG_HOME or ~/.config; %APPDATA% on Windows.
QString configHome();
// The folder the state folder is in: $XDG_STATE_HOME or ~/.local/state; %LOCALAPPDATA% on Windows.
QString stateHome();

// Why the settings or the state folder cannot be used, naming the variable and the folder; empty
// when both can. Qt names every file in UTF-8, so on Linux a folder whose name holds other bytes
// is opened once by those bytes and reached through /proc/self/fd; when even that fails (no such
// folder, no /proc), nothing may be read or written in its place.
QString userFoldersProblem();

// A path as the technician knows it, for messages: native separators, and a folder reached
// through /proc/self/fd named by its own bytes, those that are no UTF-8 as \xHH.
QString shownPath(const QString& path);

// Bytes of a file name as text: UTF-8 where they are, \xHH for each byte that is not.
QString escapedBytes(const QByteArray& bytes);

// A file name given as bytes (a command-line argument) as a path that keeps them: each byte
// that is no UTF-8 becomes the unpaired surrogate U+DC80..U+DCFF, which no UTF-8 name holds.
// Qt would make U+FFFD of it and open another name, so such a path is opened by fileNameBytes.
QString pathFromBytes(const QByteArray& bytes);
// The bytes of a path, those that pathFromBytes kept as themselves again.
QByteArray fileNameBytes(const QString& path);
// Whether Qt can open the path as it is: false for one that keeps bytes that are no UTF-8.
bool qtCanName(const QString& path);

}  // namespace pemaro
