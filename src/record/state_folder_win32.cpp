// Windows: the folder and its files by path, as QFile opens them. Its links (junctions, symbolic
// links) take rights most users do not have, and locks are Qt's lock files.
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include "state_folder.h"

namespace pemaro {

// Empty, as no folder is kept open here: the methods build a path from path_ at each call.
struct StateFolder::Handle {};

// QLockFile can be neither copied nor moved, so it is built in place from the path.
struct StateLock::Handle {
  explicit Handle(const QString& path) : lock(path) {}
  QLockFile lock;
};

StateFolder::StateFolder(QString path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

// Defined here, where Handle is complete, because unique_ptr needs the whole type to delete it.
StateFolder::~StateFolder() = default;

std::unique_ptr<StateFolder> StateFolder::open(const QString& path, bool create, QString& problem) {
  problem.clear();
  // Made absolute, so a later change of the working directory does not move the folder.
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QFileInfo info(clean);
  if (!info.exists()) {
    if (!create) return nullptr;
    if (!QDir().mkpath(clean)) {
      problem = QStringLiteral("%1 cannot be created").arg(QDir::toNativeSeparators(clean));
      return nullptr;
    }
  } else if (!info.isDir()) {
    problem = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(clean));
    return nullptr;
  }
  return std::unique_ptr<StateFolder>(new StateFolder(clean, std::make_unique<Handle>()));
}

std::unique_ptr<StateFolder> StateFolder::openFolder(const QString& name, bool create, QString& problem) const {
  return open(pathOf(name), create, problem);
}

FileOpen StateFolder::openFile(QFile& file, const QString& name, QIODevice::OpenMode mode, QString& problem) const {
  // The name must be set first: openStateFile takes the path from the QFile. It hands `mode` on
  // whole to QFile::open, so Truncate and NewOnly take effect there.
  file.setFileName(pathOf(name));
  return openStateFile(file, mode, problem);
}

QString StateFolder::replaceFile(const QString& name, const QByteArray& bytes, bool sync) const {
  QSaveFile file(pathOf(name));
  // Until commit the bytes are in a temporary file, which QSaveFile drops on an early return, so a
  // short write leaves the old file as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(pathOf(name)), file.errorString());
  }
  Q_UNUSED(sync);  // QSaveFile flushes to the disk before it renames
  return {};
}

bool StateFolder::rename(const QString& from, const QString& to) const {
  // QFile::rename does not overwrite, so a file already at `to` has to go first.
  QFile::remove(pathOf(to));
  return QFile::rename(pathOf(from), pathOf(to));
}

bool StateFolder::remove(const QString& name) const {
  // QFile::remove also fails when nothing is there, which counts as success here.
  return QFile::remove(pathOf(name)) || !QFileInfo::exists(pathOf(name));
}

QStringList StateFolder::names() const {
  return QDir(path_).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

std::unique_ptr<StateLock> StateFolder::tryLock(const QString& name, QString* /*refused*/) const {
  auto handle = std::make_unique<StateLock::Handle>(pathOf(name));
  handle->lock.setStaleLockTime(0);  // stale only when its program is gone
  // Zero means one try without waiting; a lock held elsewhere gives null at once.
  if (!handle->lock.tryLock(0)) return nullptr;
  return std::make_unique<StateLock>(std::move(handle));
}

StateLock::StateLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

// Destroying the handle destroys its QLockFile, which unlocks and removes the lock file.
StateLock::~StateLock() = default;

}  // namespace pemaro
