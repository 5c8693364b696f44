// The wire trace's lines and its bounded file. A process of its own: the file takes over the
// process's message handler.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "wire_trace.h"

namespace pemaro {
namespace {

struct LineCase {
  const char* name;
  Phase phase;
  // True puts '>' before the bytes, false puts '<'.
  bool sent;
  std::vector<std::uint8_t> bytes;
  const char* shown;  // after the time
};

TEST(WireTraceLine, ShowsEveryByteButTheServiceModeWord) {
  const LineCase rows[] = {
      {"HandshakeSent",
       Phase::Handshake,
       true,
       {0x02, 'E', 'S', 'T', 'R', 'A', 'L'},
       "COM3 handshake > 02 ** ** ** ** ** **"},
      {"HandshakeEchoAndAnswer",
       Phase::Handshake,
       false,
       {0x02, 'E', 'S', 'T', 'R', 'A', 'L', 0x06},
       "COM3 handshake < 02 ** ** ** ** ** ** 06"},
      {"HandshakeRefused",
       Phase::Handshake,
       false,
       {0x02, 'Q', 'W', 'E', 'R', 'T', 'Y', 0x15},
       "COM3 handshake < 02 ** ** ** ** ** ** 15"},
      // Outside the handshake letters are data: the write packet's mark and the edition mark.
      {"WritePacket",
       Phase::WriteBlock,
       true,
       {'W', 0x0F, 0x80, 0x07, 0x14, 0x14, 0x46, 0x43, 0x44, 0x00, 'E'},
       "COM3 write > 57 0f 80 07 14 14 46 43 44 00 45"},
      {"ReadRequest", Phase::ReadBlock, true, {'R', 0x0F, 0x80, 0x10}, "COM3 read > 52 0f 80 10"},
  };
  static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
  for (const LineCase& row : rows) {
    // A new mask for each row keeps a word begun in one row from hiding bytes of the next.
    WireMask mask;
    const QString line = wireTraceLine(QStringLiteral("COM3"), row.phase, row.sent, row.bytes, mask);
    EXPECT_TRUE(time.match(line).hasMatch()) << row.name << ": " << line.toStdString();
    // The time takes 12 characters, as in 12:34:56.789, and a space makes 13; the rest is the same
    // on each run and can be compared exactly.
    EXPECT_EQ(line.mid(13).toStdString(), row.shown) << row.name;
  }
}

// The handshake's echo may come late, in another exchange, and in pieces: its letters stay
// masked wherever they turn up, and the exchange's own bytes show.
TEST(WireTraceLine, MasksTheWordInALateOrSplitEcho) {
  // One mask serves all the calls below, since it has to remember between lines how much of the
  // word has gone by.
  WireMask mask;
  const auto line = [&](Phase phase, std::vector<std::uint8_t> bytes) {
    return wireTraceLine(QStringLiteral("COM3"), phase, false, bytes, mask).mid(13).toStdString();
  };
  // The 0x4D after the six letters is itself the letter M, yet it shows: masking ends with the
  // word, not with the first byte that is no letter.
  EXPECT_EQ(line(Phase::Identify, {0x02, 'E', 'S', 'T', 'R', 'A', 'L', 0x4D, 0x02, 0x00, 0x03}),
            "COM3 identify < 02 ** ** ** ** ** ** 4d 02 00 03");
  EXPECT_EQ(line(Phase::Identify, {0x06, 0x02, 'E', 'S'}), "COM3 identify < 06 02 ** **");
  // The line before stopped after two letters, so these four complete the word without a 0x02 of
  // their own; the W behind it is data again and shows as 57.
  EXPECT_EQ(line(Phase::Acknowledge, {'T', 'R', 'A', 'L', 0x06, 'W'}), "COM3 acknowledge < ** ** ** ** 06 57");
}

// A file that can't be opened reads as empty, so a missing trace fails the size and content checks
// of the caller.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TraceFile, KeepsAboutTheLastBoundAndOnlyTheTrace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The state folder is not there yet in the new temporary directory, so tracing can start only if
  // the folder gets made.
  const QString path = dir.path() + QStringLiteral("/state/trace.log");
  constexpr qint64 kBound = 8192;
  // An empty string means success; anything else is the error.
  ASSERT_EQ(traceToFile(path, kBound), QString());
  EXPECT_EQ(activeTraceFile(), path);
  qWarning("not the trace");
  // A line takes at least 20 bytes with its category, so 2000 of them come to 40,000 or more and
  // overrun the bound of 8192 several times.
  for (int i = 0; i < 2000; ++i) qCDebug(lcWire).noquote() << QStringLiteral("line %1").arg(i);
  qCDebug(lcTransfer) << "the last one";

  const QByteArray newest = Contents(path), older = Contents(path + QStringLiteral(".1"));
  // A file may pass its half of the bound by the line that fills it: 4096 + 64 = 4160 bytes at
  // most.
  constexpr qint64 kLongestLine = 64;
  EXPECT_LE(newest.size(), kBound / 2 + kLongestLine);
  EXPECT_LE(older.size(), kBound / 2 + kLongestLine);
  // Just after a switch the newest file may be almost empty, so only the sum of both shows that
  // the older one was kept.
  EXPECT_GE(newest.size() + older.size(), kBound / 2) << "the older half was dropped, not kept";
  EXPECT_TRUE(newest.endsWith("pemaro.transfer: the last one\n")) << newest.right(100).toStdString();
  EXPECT_TRUE(older.contains("pemaro.wire: line ")) << older.left(100).toStdString();
  EXPECT_FALSE(older.contains("line 0\n")) << "the start is long gone";
  EXPECT_FALSE(newest.contains("not the trace") || older.contains("not the trace"));
}

}  // namespace
}  // namespace pemaro

int main(int argc, char** argv) {
  // The application object keeps a reference to argc, so both must live in main for the whole run.
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
