/*
 * Decides by file type whether a path may be opened as a state file, and opens it. On Unix the
 * type is looked at twice, first by path, so that a device is not opened at all, then on the open
 * descriptor, whose file can no longer be swapped. The descriptor is then handed to the caller's
 * QFile. Elsewhere QFileInfo makes the one check and QFile opens by name.
 */
#include "regular_file.h"
#include "user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pemaro {

#if defined(Q_OS_UNIX)
QString fileKindWords(mode_t mode) {
  if (S_ISREG(mode)) return QStringLiteral("a regular file");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISDIR(mode)) return QStringLiteral("a directory");
  // Reached only with a mode taken without following the link, as lstat gives it; stat reports the
  // target's type.
  if (S_ISLNK(mode)) return QStringLiteral("a link");
  return QStringLiteral("no ordinary file");
}

QString notRegularFile(const QString& path, const QString& kind) {
  return QStringLiteral("%1 is not a regular file (%2)").arg(shownPath(path), kind);
}
#endif

QString irregularFileProblem(const QString& path) {
#if defined(Q_OS_UNIX)
  const QByteArray native = fileNameBytes(path);
  struct stat target {};
  // Nothing there, or a link that leads nowhere; other failures are the opener's to report.
  if (::stat(native.constData(), &target) != 0 || S_ISREG(target.st_mode)) return {};
  struct stat link {};
  // The refusal is already decided by the target; this only chooses the words. A link to /dev/zero
  // reads as "a link to a character device".
  const bool isLink = ::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode);
  return notRegularFile(path, (isLink ? QStringLiteral("a link to ") : QString()) + fileKindWords(target.st_mode));
#else
  const QFileInfo info(path);
  if (!info.exists() || info.isFile()) return {};
  return QStringLiteral("%1 is not a regular file (%2)")
      .arg(shownPath(path), info.isDir() ? QStringLiteral("a directory") : QStringLiteral("a device"));
#endif
}

FileOpen openStateFile(QFile& file, QIODevice::OpenMode mode, QString& problem) {
  const QString path = file.fileName();
  // An empty answer also clears whatever an earlier call left in `problem`, so Opened and Missing
  // come back without a reason.
  problem = irregularFileProblem(path);
  if (!problem.isEmpty()) return FileOpen::Refused;
  // ReadWrite contains the WriteOnly bit, so this one test covers both. ReadWrite | Append becomes
  // O_RDWR | O_CREAT | O_APPEND below.
  const bool writes = (mode & QIODevice::WriteOnly) != 0;
#if defined(Q_OS_UNIX)
  // Checked again on what was opened: something else may stand there by now. O_NONBLOCK keeps
  // the open itself from waiting on a FIFO; it means nothing to a regular file.
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                    (writes ? O_RDWR | O_CREAT | ((mode & QIODevice::Append) ? O_APPEND : 0) : O_RDONLY);
  int fd;
  do {
    fd = ::open(fileNameBytes(path).constData(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kept at once, since the calls that build the message may change errno.
    const int error = errno;
    // To a reader this is an ordinary answer. A writer, which passes O_CREAT, gets ENOENT when the
    // folder above is missing, and that is reported as a failure.
    if (error == ENOENT && !writes) return FileOpen::Missing;
    problem = QStringLiteral("%1: %2").arg(shownPath(path), QString::fromLocal8Bit(std::strerror(error)));
    return FileOpen::Refused;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    problem = notRegularFile(path, fileKindWords(opened.st_mode));
    ::close(fd);
    return FileOpen::Refused;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Once this succeeds the QFile owns the descriptor and closes it; until then each failing path
  // has to close it here.
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    problem = QStringLiteral("%1: %2").arg(shownPath(path), file.errorString());
    ::close(fd);
    return FileOpen::Refused;
  }
  return FileOpen::Opened;
#else
  if (!writes && !file.exists()) return FileOpen::Missing;
  if (!file.open(mode)) {
    problem = QStringLiteral("%1: %2").arg(shownPath(path), file.errorString());
    return FileOpen::Refused;
  }
  return FileOpen::Opened;
#endif
}

}  // namespace pemaro
