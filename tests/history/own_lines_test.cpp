// The quick reading of a history line must give what the strict reading gives, or decline the
// line: it may never take a line the strict reading refuses or finds damaged, nor read a field
// otherwise. And it must take the lines append writes, or the history is read slowly for nothing.
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "history.h"
#include "own_lines.h"

namespace pemaro {
namespace {

// Every field of an entry (or "none"), so that a difference shows by name.
QString Describe(const std::optional<HistoryEntry>& entry) {
  if (!entry) return QStringLiteral("none");
  const auto block = [](const std::optional<BandBlock>& b) {
    return b ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b->data()), 16).toHex())
             : QStringLiteral("-");
  };
  const QByteArray sent(reinterpret_cast<const char*>(entry->sent.data()), static_cast<qsizetype>(entry->sent.size()));
  return QStringList{QString::number(entry->id),
                     entry->time.isValid() ? entry->time.toString(Qt::ISODateWithMs) : QStringLiteral("invalid"),
                     QString::number(static_cast<int>(entry->time.timeSpec())),
                     entryKindName(entry->kind),
                     entry->port,
                     entry->device,
                     entry->adapter,
                     block(entry->block),
                     entry->edition,
                     block(entry->before),
                     QString::number(static_cast<int>(entry->beforeSource)),
                     QString::number(entry->beforeId),
                     QString::fromLatin1(sent.toHex()),
                     entry->result ? writeResultName(*entry->result) : QStringLiteral("-"),
                     entry->line,
                     QString::number(entry->unit),
                     entry->run,
                     entry->otherBeforeSource,
                     entry->otherResult,
                     entry->damage}
      .join(QStringLiteral(" | "));
}

// Null when the quick reading declines; else whether it agrees with the strict one.
void ExpectAgreesOrDeclines(const QByteArray& line) {
  const auto quick = own_lines::plainEntry(line);
  if (quick) {
    EXPECT_EQ(Describe(quick), Describe(own_lines::strictEntry(line))) << line.toStdString();
  }
}

BandBlock Block(std::uint8_t last) {
  return {0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, last};
}

// Entries of every kind and field as the program makes them, each line as append writes it.
std::vector<QByteArray> OwnLines() {
  std::vector<HistoryEntry> entries;
  HistoryEntry read;
  read.id = 1;
  read.time = QDateTime::fromString(QStringLiteral("2026-03-29T01:30:00.125Z"), Qt::ISODateWithMs);
  read.port = QStringLiteral("COM3");
  read.device = QStringLiteral("/dev/ttyUSB0");
  read.adapter = QStringLiteral("FT232R USB UART, serial A1");
  read.block = Block(0x01);
  entries.push_back(read);
  read.id = 9007199254740991;
  read.port.clear();  // a device given by path
  read.adapter = QStringLiteral("Prolific — Ümlaut 日本 \U0001F600");
  read.unit = 1000000000;
  read.run = QStringLiteral("2026-01-01T00:00:00.000Z");
  entries.push_back(read);
  for (const WriteRecord result : {WriteRecord::Ok, WriteRecord::Acknowledged, WriteRecord::Refused,
                                   WriteRecord::Unverified, WriteRecord::Cancelled, WriteRecord::Failed}) {
    HistoryEntry write;
    write.id = 40 + static_cast<int>(result);
    write.time = QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    write.kind = EntryKind::Write;
    write.port = QStringLiteral("COM99");
    write.device = QStringLiteral("/dev/ttyS0");
    write.edition = result == WriteRecord::Ok ? QStringLiteral("KB") : QString();
    write.sent = {0x14, 0x14, 0x48, 0x42, 0x45, 0x00, 0x54};
    write.result = result;
    write.unit = result == WriteRecord::Failed ? 7 : 0;
    entries.push_back(write);
  }
  HistoryEntry write = entries.back();
  write.before = Block(0xff);
  write.beforeSource = BeforeSource::Backup;
  write.beforeId = 41;
  write.line = QStringLiteral("no-echo");
  entries.push_back(write);
  write.beforeSource = BeforeSource::LastKnown;
  write.sent.clear();
  write.otherResult = QStringLiteral("acknowledged later");  // a hand edit's result, kept as it stands
  write.result.reset();
  entries.push_back(write);
  std::vector<QByteArray> lines;
  for (const HistoryEntry& entry : entries) lines.push_back(entryToJson(entry));
  return lines;
}

TEST(OwnLines, TakesEveryLineAppendWritesAsTheStrictReadingDoes) {
  for (const QByteArray& line : OwnLines()) {
    const auto quick = own_lines::plainEntry(line);
    ASSERT_TRUE(quick.has_value()) << "declined: " << line.toStdString();
    EXPECT_EQ(Describe(quick), Describe(own_lines::strictEntry(line))) << line.toStdString();
    EXPECT_EQ(Describe(quick), Describe(entryFromJson(line)));
  }
}

// Lines edited by hand or damaged: some are entries (damaged or not), some none; the quick
// reading agrees with the strict one on each it takes.
TEST(OwnLines, AgreesWithTheStrictReadingOnOddLinesOrDeclinesThem) {
  const QByteArray read = entryToJson([] {
    HistoryEntry entry;
    entry.id = 12;
    entry.time = QDateTime(QDate(2026, 6, 30), QTime(22, 30), Qt::UTC);
    entry.port = QStringLiteral("COM3");
    entry.device = QStringLiteral("/dev/ttyUSB0");
    entry.adapter = QStringLiteral("A");
    entry.block = Block(0x0c);
    return entry;
  }());
  const QByteArray write = OwnLines()[7];  // failed, with no before
  const auto with = [](QByteArray line, const QByteArray& from, const QByteArray& to) {
    EXPECT_TRUE(line.contains(from)) << from.toStdString();
    return line.replace(from, to);
  };
  const QByteArray id = "\"id\":12", time = "\"time\":\"2026-06-30T22:30:00.000Z\"", port = "\"port\":\"COM3\"",
                   device = "\"device\":\"/dev/ttyUSB0\"", adapter = "\"adapter\":\"A\"", kind = "\"kind\":\"read\"";
  const QByteArray end = "}";
  std::vector<QByteArray> lines{
      // ids: out of range, not whole, not plain numbers
      with(read, id, "\"id\":0"),
      with(read, id, "\"id\":-1"),
      with(read, id, "\"id\":12.0"),
      with(read, id, "\"id\":1.2e1"),
      with(read, id, "\"id\":9007199254740992"),
      with(read, id, "\"id\":\"12\""),
      with(read, id, "\"id\":012"),
      with(read, id, "\"id\":null"),
      with(read, id, "\"i\\u0064\":12"),
      // keys given twice, plainly and by an escape; keys unknown or in another case
      with(read, id, "\"id\":12,\"id\":13"),
      with(read, id, "\"id\":12,\"i\\u0064\":12"),
      with(read, port, "\"port\":\"COM3\",\"port\":null"),
      with(read, end, ",\"x\":{\"a\":1,\"a\":2}}"),
      with(read, end, ",\"x\":[1,{\"b\":2}]}"),
      with(read, end, ",\"other\":1}"),
      with(read, kind, "\"Kind\":\"read\""),
      // times in other forms, or none
      with(read, time, "\"time\":\"2026-06-30T22:30:00Z\""),
      with(read, time, "\"time\":\"2026-06-30T23:30:00.000+01:00\""),
      with(read, time, "\"time\":\"2026-02-30T22:30:00.000Z\""),
      with(read, time, "\"time\":\"2026-06-30T24:00:00.000Z\""),
      with(read, time, "\"time\":\"2026-06-30T23:59:60.000Z\""),
      with(read, time, "\"time\":\"2026-06-30t22:30:00.000z\""),
      with(read, time, "\"time\":\"2026-06-30T22:30:00.000\""),
      with(read, time, "\"time\":\"0999-01-01T00:00:00.000Z\""),
      with(read, time, "\"time\":null"),
      with(read, time, "\"time\":5"),
      // ports and texts of odd types
      with(read, port, "\"port\":null"),
      with(read, port, "\"port\":\"COM100\""),
      with(read, port, "\"port\":\"COM03\""),
      with(read, port, "\"port\":\"com3\""),
      with(read, port, "\"port\":\"COM0\""),
      with(read, port, "\"port\":3"),
      with(read, port, "\"port\":\"C\\u004fM3\""),
      with(read, device, "\"device\":9"),
      with(read, device, "\"device\":null"),
      with(read, adapter, "\"adapter\":true"),
      with(read, kind, "\"kind\":\"READ\""),
      with(read, kind, "\"kind\":null"),
      // strings: escapes, raw control bytes, bytes that are no UTF-8, a noncharacter, DEL
      with(read, adapter, "\"adapter\":\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\""),
      with(read, adapter, "\"adapter\":\"a\tb\""),
      with(read, adapter, QByteArray("\"adapter\":\"a") + '\0' + "b\""),
      with(read, adapter, "\"adapter\":\"\xff\xfe\""),
      with(read, adapter, "\"adapter\":\"caf\xe9\""),
      with(read, adapter, "\"adapter\":\"\xed\xa0\x80\""),
      with(read, adapter, "\"adapter\":\"\xc0\xaf\""),
      with(read, adapter, "\"adapter\":\"\xef\xbf\xbe\""),
      with(read, adapter, "\"adapter\":\"\x7f\""),
      with(read, adapter, "\"adapter\":\"\xe2\x82\""),
      // the bench loop's fields
      with(read, end, ",\"unit\":0}"),
      with(read, end, ",\"unit\":1000000001}"),
      with(read, end, ",\"unit\":1.5}"),
      with(read, end, ",\"unit\":\"3\"}"),
      with(read, end, ",\"unit\":null}"),
      with(read, end, ",\"run\":7}"),
      // blocks: upper case, short, not hex, missing
      with(read, "\"block\":\"14", "\"block\":\"1A"),
      with(read, "\"block\":\"14", "\"block\":\""),
      with(read, "\"block\":\"14", "\"block\":\"1g"),
      with(read, "\"block\":\"14", "\"blocks\":\"14"),
      // a write's fields: a before that is none, sources, before ids, sent and result of odd kinds
      with(write, "\"before\":null", "\"before\":\"abcd\""),
      with(write, "\"before\":null", "\"before\":5"),
      with(write, "\"beforeSource\":null", "\"beforeSource\":\"other\""),
      with(write, "\"beforeSource\":null", "\"beforeSource\":3"),
      with(write, "\"sent\":\"", "\"beforeId\":0,\"sent\":\""),
      with(write, "\"sent\":\"", "\"beforeId\":\"4\",\"sent\":\""),
      with(write, "\"sent\":\"", "\"beforeId\":4.5,\"sent\":\""),
      with(write, "\"sent\":\"14", "\"sent\":\"1"),
      with(write, "\"sent\":\"14", "\"sent\":\"AB"),
      with(write, "\"sent\":\"14144842450054\"", "\"sent\":null"),
      with(write, "\"result\":\"failed\"", "\"result\":null"),
      with(write, "\"result\":\"failed\"", "\"result\":7"),
      with(write, "\"edition\":null", "\"edition\":\"K\\u0042\""),
      with(write, "\"edition\":null", "\"edition\":1"),
      with(write, end, ",\"line\":5}"),
      // spaces, a second object, a cut line, a byte-order mark, no object at all
      with(read, ",", ", "),
      with(read, ":", " : "),
      " " + read,
      read + " ",
      read + "\r",
      read + "x",
      read + "}",
      read.chopped(1),
      "\xef\xbb\xbf" + read,
      read + read,
      "{}",
      "[]",
      "null",
      "",
      "{\"id\":7}",
      "{\"id\":1",
  };
  for (const QByteArray& line : lines) ExpectAgreesOrDeclines(line);
}

// Every line append writes, cut short anywhere or with any one byte changed to one that matters
// to JSON: whatever the quick reading takes of these, it reads as the strict reading does.
TEST(OwnLines, AgreesWithTheStrictReadingOnEveryOneByteChange) {
  static const char kBytes[] = "\"\\,:{}[] \t\x00\xff\xc3-+.e0159aAfFnulZT";
  const QByteArray bytes(kBytes, sizeof kBytes - 1);
  for (const QByteArray& line : OwnLines()) {
    for (qsizetype at = 0; at < line.size(); ++at) {
      ExpectAgreesOrDeclines(line.left(at));
      for (const char byte : bytes) {
        QByteArray changed = line;
        changed[at] = byte;
        ExpectAgreesOrDeclines(changed);
        ExpectAgreesOrDeclines(line.left(at) + byte + line.mid(at));
      }
    }
  }
}

}  // namespace
}  // namespace pemaro
