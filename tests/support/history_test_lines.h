// History lines written straight into a file, as fast as a test needs for 100,000 of them: the
// format entryToJson gives, with a time and a block of their own per id.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

#include "history.h"

namespace pemaro::test_lines {

// KB's limits (144-148, 420-450 MHz), which every restore may send; the rest tells ids apart.
inline BandBlock BlockFor(qint64 id) {
  BandBlock block{0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) block[8 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  return block;
}

inline QByteArray Hex(const BandBlock& block) {
  return QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())).toHex();
}

// The port of entry `id`: COM1 to COM7 in turn.
inline QString PortFor(qint64 id) { return QStringLiteral("COM%1").arg(id % 7 + 1); }

// Entry `id`: a read for odd ids, a write for even ones.
inline QByteArray Line(qint64 id) {
  const QByteArray number = QByteArray::number(id);
  const QByteArray port = PortFor(id).toLatin1();
  const QByteArray time = "2026-01-01T00:00:00." + QByteArray::number(id % 1000).rightJustified(3, '0') + 'Z';
  if (id % 2) {
    return "{\"adapter\":\"FT232R USB UART, serial A1\",\"block\":\"" + Hex(BlockFor(id)) +
           "\",\"device\":\"/dev/ttyUSB0\",\"id\":" + number + ",\"kind\":\"read\",\"port\":\"" + port +
           "\",\"time\":\"" + time + "\"}\n";
  }
  return "{\"before\":\"" + Hex(BlockFor(id)) + "\",\"device\":\"/dev/ttyUSB0\",\"edition\":\"KB\",\"id\":" + number +
         ",\"kind\":\"write\",\"port\":\"" + port + "\",\"result\":\"ok\",\"sent\":\"14144842450054\",\"time\":\"" +
         time + "\"}\n";
}

// Writes entries first..last (each line as `line` makes it) to the end of the file.
inline bool AppendLines(const QString& path, qint64 first, qint64 last,
                        const std::function<QByteArray(qint64)>& line = Line) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  QByteArray text;
  for (qint64 id = first; id <= last; ++id) {
    text += line(id);
    if (text.size() > (1 << 20)) {
      if (file.write(text) != text.size()) return false;
      text.clear();
    }
  }
  return file.write(text) == text.size();
}

// Damaged line `n` of a history, of four kinds in turn: no JSON, a key given twice, an id out of
// range, a line longer than 64 KiB.
inline QByteArray DamagedLine(qint64 n) {
  switch (n % 4) {
    case 0: return "not an entry\n";
    case 1: return "{\"id\":7,\"id\":7}\n";
    case 2: return "{\"id\":9007199254740992}\n";
    default: return QByteArray(65 * 1024, 'x') + '\n';
  }
}

// Entries 1 to 600 with a damaged line after every third: lines 4, 8, ..., 800 are damaged
// (lines 12, 28, ..., 796 the long ones), and line i holds entry i - i / 4 otherwise.
inline bool AppendMixedDamage(const QString& path) {
  return AppendLines(path, 1, 800,
                     [](qint64 line) { return line % 4 ? Line(line - line / 4) : DamagedLine(line / 4); });
}

inline bool AppendRaw(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

}  // namespace pemaro::test_lines
