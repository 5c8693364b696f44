// What someone else may plant in the program's state folder (a link where a file belongs, a
// FIFO, a file of another user's), and an outside file to find untouched afterwards: for the
// tests that nothing planted there is followed, written through or waited on.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace pemaro::test_support {

enum class Plant { LinkToFile, LinkToMissing, LinkToFolder, Fifo, OthersFile, HardLink };

inline const char* PlantName(Plant plant) {
  switch (plant) {
    case Plant::LinkToFile: return "LinkToFile";
    case Plant::LinkToMissing: return "LinkToMissing";
    case Plant::LinkToFolder: return "LinkToFolder";
    case Plant::Fifo: return "Fifo";
    case Plant::OthersFile: return "OthersFile";
    case Plant::HardLink: return "HardLink";
  }
  return "";
}

// The user nobody, on Debian.
constexpr uid_t kNobody = 65534;

// A file outside the state folder, and a path beside it where nothing is.
struct Outside {
  static constexpr char kBytes[] = "the outside file's own bytes\n";
  QTemporaryDir dir;
  QString file = dir.path() + QStringLiteral("/outside.txt");
  QString missing = dir.path() + QStringLiteral("/never-made");

  Outside() {
    QFile out(file);
    if (out.open(QIODevice::WriteOnly)) out.write(kBytes);
  }
  static QByteArray BytesOf(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(unreadable)");
  }
  // Its file as it was, and nothing made beside it (at the missing path or otherwise).
  bool Untouched() const {
    return BytesOf(file) == kBytes &&
           QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
               QStringList{QStringLiteral("outside.txt")};
  }
};

// Puts `plant` at `path` (its folder made first); false when this system or user cannot make it
// (another user's file needs root). A file of another user's holds the outside file's bytes.
inline bool PlantAt(const QString& path, Plant plant, const Outside& outside) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray name = QFile::encodeName(path);
  switch (plant) {
    case Plant::LinkToFile: return QFile::link(outside.file, path);
    case Plant::LinkToMissing: return QFile::link(outside.missing, path);
    case Plant::LinkToFolder: return QFile::link(outside.dir.path(), path);
    case Plant::Fifo: return ::mkfifo(name.constData(), 0600) == 0;
    // A second name for the outside file (the user's own here; another user's file may be linked
    // too wherever the system does not protect hard links).
    case Plant::HardLink: return ::link(QFile::encodeName(outside.file).constData(), name.constData()) == 0;
    case Plant::OthersFile: {
      if (::geteuid() != 0) return false;
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly) || out.write(Outside::kBytes) < 0) return false;
      out.close();
      return ::chown(name.constData(), kNobody, kNobody) == 0;
    }
  }
  return false;
}

}  // namespace pemaro::test_support
