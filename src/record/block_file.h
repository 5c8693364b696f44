// A band block as a small file technicians pass on ("the limits that worked"): versioned JSON
// with the block, its edition or none, the limits it decodes to, and where and when it was read.
//
// Such files come from anywhere, so reading one trusts nothing: a size limit, a regular file,
// strict JSON (UTF-8, no control bytes) with exactly the known keys, each once, and a block
// whose edition and limits must agree with what it says. Anything else is refused with a reason,
// quoting the file's text printably; nothing is taken from it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "radio_image.h"

namespace pemaro {

inline constexpr qint64 kBlockFileMaxBytes = 4096;
inline constexpr int kBlockFileVersion = 1;

struct BlockFile {
  BandBlock block{};
  // Where and when the block was read, when known: the port ("COM3", or empty for a device
  // given by path), the device and the time. Empty device and invalid time: not known.
  QString port;
  QString device;
  QDateTime time;
};

QByteArray blockFileJson(const BlockFile& file);

struct BlockFileRead {
  std::optional<BlockFile> file;
  QString error;  // names the file and what is wrong; empty when `file` is set
};
BlockFileRead readBlockFile(const QString& path);

// Writes the file whole or not at all. An existing file is never replaced. Returns an error, or
// empty.
QString writeBlockFile(const QString& path, const BlockFile& file);

}  // namespace pemaro
