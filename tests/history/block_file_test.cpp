// Block files: what is written reads back exactly, and a file that is anything but a block file
// is refused with its reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "block_file.h"

namespace pemaro {
namespace {

// The base of the refusal table. Its block is 32 hex digits, 16 bytes: seven that differ, then
// nine of 0xee. Edition and limits repeat what the block holds, so an edit to one of them alone
// makes the file contradict itself.
const QByteArray kGood = R"({
  "format": "pemarosetband-block", "version": 1,
  "block": "14144842450054eeeeeeeeeeeeeeeeee", "edition": "KB",
  "vhf": {"low": 144, "high": 148}, "uhf": {"low": 420, "high": 450},
  "port": "COM3", "device": "/dev/ttyUSB2", "readAt": "2026-12-18T08:00:00.000Z"
})";

// The good file with `from` replaced by `to`.
QByteArray Edited(const char* from, const QByteArray& to) {
  QByteArray text = kGood;
  // Without this check, a pattern that no longer occurs in kGood would leave the text unedited,
  // and the row would test the good file. It is an EXPECT because gtest's ASSERT macros can't be
  // used in a function that returns a value.
  EXPECT_TRUE(text.contains(from)) << from;
  return text.replace(from, to);
}

// Each call replaces the same block.json, a name the refusal test looks for in the error. The
// local QFile closes on return, which flushes the contents before the caller reads the path.
QString Put(const QTemporaryDir& dir, const QByteArray& contents) {
  const QString path = dir.path() + QStringLiteral("/block.json");
  QFile::remove(path);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents);
  return path;
}

TEST(BlockFile, WhatIsWrittenReadsBackExactly) {
  QTemporaryDir dir;
  BlockFile file;
  // Gives 0x00, 0x11 up to 0x99 and then starts over, so byte 10 is 0x00 and byte 15 is 0x55.
  // Neighbours always differ, so a shifted or swapped byte shows.
  for (std::size_t i = 0; i < file.block.size(); ++i) file.block[i] = static_cast<std::uint8_t>(0x11 * (i % 10));
  file.port = QStringLiteral("COM7");
  file.device = QStringLiteral("/dev/ttyUSB6");
  // The 250 ms make the comparison below fail if the file keeps whole seconds only.
  file.time = QDateTime(QDate(2026, 12, 18), QTime(7, 59, 1, 250), Qt::UTC);
  const QString path = dir.path() + QStringLiteral("/a.json");

  // An empty string means success; otherwise the string is the error message.
  ASSERT_EQ(writeBlockFile(path, file), QString());
  const BlockFileRead read = readBlockFile(path);
  // ASSERT, not EXPECT: the lines below dereference read.file.
  ASSERT_TRUE(read.file) << read.error.toStdString();
  EXPECT_EQ(read.file->block, file.block);
  EXPECT_EQ(read.file->port, "COM7");
  EXPECT_EQ(read.file->device, "/dev/ttyUSB6");
  EXPECT_EQ(read.file->time, file.time);

  // Never over an existing file: it may be the only copy of a block that worked.
  QFile existing(path);
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  const QByteArray before = existing.readAll();
  existing.close();
  // Changed so that an overwrite would alter the bytes on disk. With the same block, a rewrite
  // could go unnoticed in the comparison below.
  file.block.fill(0);
  EXPECT_TRUE(writeBlockFile(path, file).contains("exists already"));
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), before);

  // Where and when unknown are null, and read back as unknown.
  const QString bare = dir.path() + QStringLiteral("/b.json");
  ASSERT_EQ(writeBlockFile(bare, BlockFile{}), QString());
  const BlockFileRead unknown = readBlockFile(bare);
  ASSERT_TRUE(unknown.file) << unknown.error.toStdString();
  EXPECT_TRUE(unknown.file->device.isEmpty());
  EXPECT_FALSE(unknown.file->time.isValid());
}

// The control for the table below: as kGood itself is accepted, a refused row owes its refusal to
// its edit. Byte 6 is 0x54, the letter T.
TEST(BlockFile, TheGoodFileOfTheTableReads) {
  QTemporaryDir dir;
  const BlockFileRead read = readBlockFile(Put(dir, kGood));
  ASSERT_TRUE(read.file) << read.error.toStdString();
  EXPECT_EQ(read.file->block[6], 'T');
}

// The reason is a fragment the error must contain, not the whole message; the name only labels
// failures.
struct BadFile {
  const char* name;
  QByteArray contents;
  const char* reason;
};

TEST(BlockFile, AnythingElseIsRefusedWithItsReason) {
  const BadFile rows[] = {
      {"Empty", "", "not JSON"},
      {"NotJson", "KB please", "not JSON"},
      {"AnArray", "[1, 2]", "no JSON object"},
      {"TooLarge", kGood + QByteArray(5000, ' '), "larger than 4096 bytes"},
      {"AnotherFormat", Edited("pemarosetband-block", "other-tool"), "not a block file"},
      {"ANewerVersion", Edited("\"version\": 1", "\"version\": 2"), "version 2"},
      {"AVersionAsText", Edited("\"version\": 1", "\"version\": \"1\""), "version (none)"},
      {"AKeyTooMany", Edited("\"port\"", "\"extra\": 1, \"port\""), "unknown key \"extra\""},
      {"AKeyMissing", Edited("\"port\": \"COM3\", ", ""), "\"port\" is missing"},
      {"AShortBlock", Edited("eeeeeeeeeeeeeeeeee\"", "eeeeeeeeeeeeeeee\""), "32 lower-case hex digits"},
      {"UpperCaseHex", Edited("eeeeeeeeeeeeeeeeee\"", "EEEEEEEEEEEEEEEEEE\""), "32 lower-case hex digits"},
      {"NotHex", Edited("eeeeeeeeeeeeeeeeee\"", "eeeeeeeeeeeeeeeexz\""), "32 lower-case hex digits"},
      {"AnEditionThatLies", Edited("\"edition\": \"KB\"", "\"edition\": \"KC\""), "says \"KC\", but the block is KB"},
      {"NoEditionForAnEdition", Edited("\"edition\": \"KB\"", "\"edition\": null"), "but the block is KB"},
      {"LimitsThatLie", Edited("\"high\": 148", "\"high\": 174"), "\"vhf\" says 144-174 MHz, but the block holds"},
      {"LimitsNotNumbers", Edited("\"low\": 420", "\"low\": \"420\""), "\"uhf\" must be"},
      {"FractionalLimits", Edited("\"low\": 420", "\"low\": 420.5"), "\"uhf\" must be"},
      {"APortNoPortIs", Edited("\"COM3\"", "\"COM03\""), "\"port\" must be COM1 to COM99"},
      {"AnEmptyDevice", Edited("\"/dev/ttyUSB2\"", "\"\""), "\"device\" must be"},
      {"NoTime", Edited("2026-12-18T08:00:00.000Z", "yesterday"), "\"readAt\" must be a time"},
      // QJsonDocument alone would keep one of the two values without a word.
      {"ABlockGivenTwice", Edited("\"port\"", "\"block\": \"14144842450054eeeeeeeeeeeeeeeeee\", \"port\""),
       "the key \"block\" is given twice"},
      {"AKeyGivenTwiceOnceEscaped", Edited("\"port\"", "\"bl\\u006fck\": \"00\", \"port\""),
       "the key \"block\" is given twice"},
      {"ALimitGivenTwice", Edited("\"low\": 144", "\"low\": 130, \"low\": 144"),
       "the key \"low\" is given twice in \"vhf\""},
      // What the file holds is quoted whole and printable: a NUL ends nothing, an escape
      // sequence moves no cursor.
      {"ANulInAKey", Edited("\"port\"", "\"a\\u0000\\u001b[2Jtail\": 1, \"port\""),
       "unknown key \"a\\x00\\x1b[2Jtail\""},
      {"ALineBreakInAnEdition", Edited("\"edition\": \"KB\"", "\"edition\": \"K\\nB\\u202e\""),
       "\"edition\" says \"K\\nB\\u202e\", but the block is KB"},
      {"ANulByte", Edited("\"port\"", QByteArray("\0 \"port\"", 8)), "a control byte (0x00) at byte"},
      {"NotUtf8", Edited("/dev/ttyUSB2", "/dev/tty\xff"), "not UTF-8"},
  };
  QTemporaryDir dir;
  // The checks are EXPECTs, so one failing row doesn't hide those after it.
  for (const BadFile& row : rows) {
    const BlockFileRead read = readBlockFile(Put(dir, row.contents));
    EXPECT_FALSE(read.file) << row.name;
    EXPECT_TRUE(read.error.contains(row.reason)) << row.name << ": " << read.error.toStdString();
    EXPECT_TRUE(read.error.contains("block.json")) << row.name << ": the file is named";
    // Holds for every row's message: no C0 control, nothing from 0x7F to 0x9F, and no U+202E,
    // which reverses the direction of displayed text. A raw line break (0x0A) fails, an é (0xE9)
    // passes.
    for (const QChar c : read.error) {
      EXPECT_TRUE(c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F) && c.unicode() != 0x202E)
          << row.name << ": a character that is not printable, U+" << std::hex << static_cast<unsigned>(c.unicode());
    }
  }
}

TEST(BlockFile, WhatIsNoRegularFileIsNotEvenOpened) {
  QTemporaryDir dir;
  const QString fifo = dir.path() + QStringLiteral("/fifo");
  // Opening a FIFO for reading blocks until a writer appears, and none does here. The ASSERT makes
  // sure the FIFO exists; otherwise the read would only meet a missing file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const BlockFileRead fromFifo = readBlockFile(fifo);  // would hang, were it opened for reading
  EXPECT_FALSE(fromFifo.file);
  EXPECT_TRUE(fromFifo.error.contains("not a regular file")) << fromFifo.error.toStdString();
  // For a directory only the refusal is checked, not its wording.
  const BlockFileRead fromDirectory = readBlockFile(dir.path());
  EXPECT_FALSE(fromDirectory.file);
  // A missing path must be told apart from one that exists but is no regular file.
  const BlockFileRead missing = readBlockFile(dir.path() + QStringLiteral("/none.json"));
  EXPECT_TRUE(missing.error.contains("no such file")) << missing.error.toStdString();
}

}  // namespace
}  // namespace pemaro
