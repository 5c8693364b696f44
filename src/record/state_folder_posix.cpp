#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "state_folder.h"
#include "user_folders.h"

namespace pemaro {

namespace {

QString systemReason(const QString& path, int error) {
  return QStringLiteral("%1: %2").arg(shownPath(path), QString::fromLocal8Bit(std::strerror(error)));
}

// What `name` in the folder `dir` is, for a refusal: "a FIFO", "a link to a regular file".
QString whatIsThere(int dir, const QByteArray& name) {
  struct stat there {};
  if (::fstatat(dir, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) return QStringLiteral("nothing");
  if (!S_ISLNK(there.st_mode)) return fileKindWords(there.st_mode);
  struct stat target {};
  if (::fstatat(dir, name.constData(), &target, 0) != 0) return QStringLiteral("a link that leads nowhere");
  return QStringLiteral("a link to ") + fileKindWords(target.st_mode);
}

// A file where the folder belongs cannot give way to it; a link is refused, never followed.
QString notFolder(const QString& path, const QString& kind, bool create = false) {
  if (create && !kind.startsWith(QLatin1String("a link")))
    return QStringLiteral("%1 cannot be created").arg(shownPath(path));
  return QStringLiteral("%1 is not a folder of its own (%2; a link is not followed)").arg(shownPath(path), kind);
}

// Why what is open as `opened` may not be one of the program's own: another user's.
QString othersProblem(const QString& path, const struct stat& opened) {
  if (opened.st_uid == ::geteuid()) return {};
  return QStringLiteral("%1 belongs to another user (uid %2), not to the one running the program (uid %3)")
      .arg(shownPath(path))
      .arg(opened.st_uid)
      .arg(::geteuid());
}

// A file of ours with a second name is a hard link: whoever made it may have made this name for
// a file of theirs (or of root's) elsewhere, which an append or a truncation would change.
QString linkedProblem(const QString& path, const struct stat& opened) {
  if (opened.st_nlink <= 1) return {};
  return QStringLiteral(
             "%1 has %2 names (a hard link; another name may be a file elsewhere): the program keeps its state "
             "only in files of one name")
      .arg(shownPath(path))
      .arg(opened.st_nlink);
}

// What a regular file open as `fd` must be to be the program's own: empty when it is, else why
// not. One that others may write (made by hand, or by an older program under a loose umask) is
// made the user's alone: what others wrote cannot be told, what they might write next is kept out.
QString ownFileProblem(const QString& path, int fd, const struct stat& opened) {
  if (QString problem = othersProblem(path, opened); !problem.isEmpty()) return problem;
  if (QString problem = linkedProblem(path, opened); !problem.isEmpty()) return problem;
  if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      ::fchmod(fd, opened.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0) {
    return systemReason(path, errno);
  }
  return {};
}

QString folderProblem(const QString& path, int fd) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return systemReason(path, errno);
  if (!S_ISDIR(opened.st_mode)) return notFolder(path, fileKindWords(opened.st_mode), false);
  if (QString problem = othersProblem(path, opened); !problem.isEmpty()) return problem;
  // Whoever may write the folder may put anything in a file's place; a sticky folder lets them
  // add names, not take ours, and what they add is refused as another user's.
  if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (opened.st_mode & S_ISVTX) == 0) {
    return QStringLiteral(
               "%1 may be written by other users (mode %2); the program keeps its state only in a "
               "folder no one else may write (chmod go-w)")
        .arg(shownPath(path))
        .arg(opened.st_mode & 07777, 4, 8, QLatin1Char('0'));
  }
  return {};
}

int retried(const auto& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Opens the folder `name` relative to `dir` (AT_FDCWD for a path), making it when asked.
int openFolderAt(int dir, const QByteArray& name, bool create) {
  const auto openIt = [&] {
    return retried([&] { return ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  };
  int fd = openIt();
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.constData(), 0700) != 0 && errno != EEXIST) return -1;
    fd = openIt();
  }
  return fd;
}

void closeKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

struct StateFolder::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

struct StateLock::Handle {
  int folder = -1;  // a descriptor of its own, for the removal
  int fd = -1;
  QByteArray name;
  ~Handle() {
    // Removed while still held, so that nobody takes a lock on a file about to go; one who
    // opened it before then finds its name gone once its own lock is taken, and gives up.
    if (folder >= 0 && !name.isEmpty()) ::unlinkat(folder, name.constData(), 0);
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
  }
};

StateFolder::StateFolder(QString path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

StateFolder::~StateFolder() = default;

std::unique_ptr<StateFolder> StateFolder::open(const QString& path, bool create, QString& problem) {
  problem.clear();
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The folders above it are the user's to choose, links among them; only the state folder
  // itself must be the program's own.
  if (create && !QDir().mkpath(QFileInfo(clean).absolutePath())) {
    problem = QStringLiteral("%1 cannot be created").arg(shownPath(QFileInfo(clean).absolutePath()));
    return nullptr;
  }
  const QByteArray name = QFile::encodeName(clean);
  const int fd = openFolderAt(AT_FDCWD, name, create);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !create) return nullptr;
    problem = error == ELOOP || error == ENOTDIR ? notFolder(clean, whatIsThere(AT_FDCWD, name), create)
                                                 : systemReason(clean, error);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  if (problem = folderProblem(clean, fd); !problem.isEmpty()) return nullptr;
  return std::unique_ptr<StateFolder>(new StateFolder(clean, std::move(handle)));
}

std::unique_ptr<StateFolder> StateFolder::openFolder(const QString& name, bool create, QString& problem) const {
  problem.clear();
  const QString path = pathOf(name);
  const QByteArray encoded = QFile::encodeName(name);
  const int fd = openFolderAt(handle_->fd, encoded, create);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !create) return nullptr;
    problem = error == ELOOP || error == ENOTDIR ? notFolder(path, whatIsThere(handle_->fd, encoded), create)
                                                 : systemReason(path, error);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  if (problem = folderProblem(path, fd); !problem.isEmpty()) return nullptr;
  return std::unique_ptr<StateFolder>(new StateFolder(path, std::move(handle)));
}

FileOpen StateFolder::openFile(QFile& file, const QString& name, QIODevice::OpenMode mode, QString& problem) const {
  problem.clear();
  const QString path = pathOf(name);
  const QByteArray encoded = QFile::encodeName(name);
  const bool writes = (mode & QIODevice::WriteOnly) != 0;
  const bool reads = (mode & QIODevice::ReadOnly) != 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO; it means nothing to a regular file.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  if (writes) {
    flags |= (reads ? O_RDWR : O_WRONLY) | O_CREAT;
    if (mode & QIODevice::Append) flags |= O_APPEND;
    if (mode & QIODevice::NewOnly) flags |= O_EXCL;
  } else {
    flags |= O_RDONLY;
  }
  const int fd = retried([&] { return ::openat(handle_->fd, encoded.constData(), flags, 0600); });
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !writes) return FileOpen::Missing;
    // ELOOP: a link; ENXIO: a FIFO nobody reads, opened to write; EISDIR: a directory.
    if (error == ELOOP || error == ENXIO || error == EISDIR || error == EOPNOTSUPP) {
      problem = notRegularFile(path, whatIsThere(handle_->fd, encoded));
    } else {
      problem = systemReason(path, error);
    }
    return FileOpen::Refused;
  }
  // Checked on what was opened: nothing else can stand in its place by now.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    problem = systemReason(path, errno);
  } else if (!S_ISREG(opened.st_mode)) {
    problem = notRegularFile(path, fileKindWords(opened.st_mode));
  } else {
    problem = ownFileProblem(path, fd, opened);
  }
  if (problem.isEmpty()) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((mode & QIODevice::Truncate) && ::ftruncate(fd, 0) != 0) problem = systemReason(path, errno);
  }
  if (problem.isEmpty()) {
    file.setFileName(path);
    if (!file.open(fd, mode & ~(QIODevice::Truncate | QIODevice::NewOnly | QIODevice::ExistingOnly),
                   QFileDevice::AutoCloseHandle)) {
      problem = QStringLiteral("%1: %2").arg(shownPath(path), file.errorString());
    }
  }
  if (!problem.isEmpty()) {
    ::close(fd);
    return FileOpen::Refused;
  }
  return FileOpen::Opened;
}

QString StateFolder::replaceFile(const QString& name, const QByteArray& bytes, bool sync) const {
  // A name of its own beside it: a planted file or link there would make the open fail, not
  // lead it elsewhere.
  const QByteArray fresh =
      QFile::encodeName(name) + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".new";
  const int fd = retried([&] {
    return ::openat(handle_->fd, fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd < 0) return systemReason(pathOf(QFile::decodeName(fresh)), errno);
  qsizetype done = 0;
  while (done < bytes.size()) {
    const auto written = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += written;
  }
  const bool whole = done == bytes.size() && (!sync || ::fdatasync(fd) == 0);
  const int error = errno;
  ::close(fd);
  if (!whole || ::renameat(handle_->fd, fresh.constData(), handle_->fd, QFile::encodeName(name).constData()) != 0) {
    const int why = whole ? errno : error;
    ::unlinkat(handle_->fd, fresh.constData(), 0);
    return systemReason(pathOf(name), why);
  }
  return {};
}

bool StateFolder::rename(const QString& from, const QString& to) const {
  return ::renameat(handle_->fd, QFile::encodeName(from).constData(), handle_->fd, QFile::encodeName(to).constData()) ==
         0;
}

bool StateFolder::remove(const QString& name) const {
  return ::unlinkat(handle_->fd, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

QStringList StateFolder::names() const {
  QStringList names;
  // A descriptor of its own: the listing moves its offset.
  const int fd = ::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    closeKeepingErrno(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<StateLock> StateFolder::tryLock(const QString& name, QString* refused) const {
  auto handle = std::make_unique<StateLock::Handle>();
  const QByteArray encoded = QFile::encodeName(name);
  const QString path = pathOf(name);
  const auto refuse = [&](const QString& problem) -> std::unique_ptr<StateLock> {
    if (refused) *refused = problem;
    return nullptr;
  };
  handle->fd = retried([&] {
    return ::openat(handle_->fd, encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  });
  if (handle->fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR || error == EOPNOTSUPP)
      return refuse(notRegularFile(path, whatIsThere(handle_->fd, encoded)));
    return refuse(systemReason(path, error));
  }
  struct stat opened {};
  if (::fstat(handle->fd, &opened) != 0) return refuse(systemReason(path, errno));
  if (!S_ISREG(opened.st_mode)) return refuse(notRegularFile(path, fileKindWords(opened.st_mode)));
  if (QString problem = ownFileProblem(path, handle->fd, opened); !problem.isEmpty()) return refuse(problem);
  // The kernel lets go of it when its program ends, however it ends: a lock is never stale.
  if (retried([&] { return ::flock(handle->fd, LOCK_EX | LOCK_NB); }) != 0) return nullptr;
  // Taken on a file its last holder removed as it let go: no lock on the name.
  struct stat named {};
  if (::fstatat(handle_->fd, encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return nullptr;
  }
  handle->folder = ::fcntl(handle_->fd, F_DUPFD_CLOEXEC, 0);
  if (handle->folder < 0) return nullptr;
  handle->name = encoded;
  return std::make_unique<StateLock>(std::move(handle));
}

StateLock::StateLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

StateLock::~StateLock() = default;

}  // namespace pemaro
