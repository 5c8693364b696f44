/*
 * Reads a state file whole, or opens one by its full path, leaving the opening and the checks to
 * StateFolder.
 */
#include "state_folder.h"

#include <QFileInfo>

namespace pemaro {

FileOpen StateFolder::readFile(const QString& name, qint64 limit, QByteArray& bytes, QString& problem) const {
  QFile file;
  const FileOpen result = openFile(file, name, QIODevice::ReadOnly, problem);
  if (result == FileOpen::Opened) bytes = file.read(limit + 1);
  return result;
}

FileOpen openInStateFolder(QFile& file, const QString& path, QIODevice::OpenMode mode, QString& problem) {
  const QFileInfo info(path);
  const bool writes = (mode & QIODevice::WriteOnly) != 0;
  const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), writes, problem);
  // A null folder with no problem is simply missing, so `problem` alone tells that case from a
  // refusal.
  if (!folder) return problem.isEmpty() ? FileOpen::Missing : FileOpen::Refused;
  return folder->openFile(file, info.fileName(), mode, problem);
}

}  // namespace pemaro
