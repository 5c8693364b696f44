// The program's own state files (the history, the remembered port) must be regular files: a
// FIFO would hang whoever reads it, a device such as /dev/zero would be read without end (and
// opening some devices, a serial adapter's for one, does something), and a directory or a socket
// is no file. Such a file is refused before anything opens it, and what does open one opens it
// without waiting (O_NONBLOCK) and checks again what it opened.
#pragma once

#include <QIODevice>
#include <QString>

#if defined(Q_OS_UNIX)
#include <sys/types.h>
#endif

class QFile;

namespace pemaro {

#if defined(Q_OS_UNIX)
// What a file of `mode` is, for a refusal: "a FIFO", "a directory", "a link".
QString fileKindWords(mode_t mode);
// "… is not a regular file (a FIFO)", the path shown as the user named it.
QString notRegularFile(const QString& path, const QString& kind);
#endif

// Why `path` cannot be a state file ("… is not a regular file (a FIFO)"), or empty when it is
// a regular file or there is nothing there. A link is followed: a link to a device is refused,
// a link that leads nowhere is nothing there.
QString irregularFileProblem(const QString& path);

enum class FileOpen { Opened, Missing, Refused };

// Opens `file` (its name already set) with `mode` (ReadOnly, or ReadWrite | Append, which
// creates the file) only when it is a regular file. On Refused, `problem` says why: not a
// regular file, or the system's reason.
FileOpen openStateFile(QFile& file, QIODevice::OpenMode mode, QString& problem);

}  // namespace pemaro
