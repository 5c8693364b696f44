#include "own_lines.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "history_lines.h"
#include "port_devices.h"

namespace pemaro::own_lines {

namespace {

// The keys append writes; any other key sends the line to the strict reading.
enum class Key {
  Id,
  Time,
  Kind,
  Port,
  Device,
  Adapter,
  Block,
  Edition,
  Before,
  BeforeSource,
  BeforeId,
  Sent,
  Result,
  Line,
  Unit,
  Run
};
constexpr std::size_t kKeys = 16;

std::optional<Key> keyNamed(QByteArrayView name) {
  static constexpr std::array<std::pair<std::string_view, Key>, kKeys> kNames{{
      {"id", Key::Id},
      {"time", Key::Time},
      {"kind", Key::Kind},
      {"port", Key::Port},
      {"device", Key::Device},
      {"adapter", Key::Adapter},
      {"block", Key::Block},
      {"edition", Key::Edition},
      {"before", Key::Before},
      {"beforeSource", Key::BeforeSource},
      {"beforeId", Key::BeforeId},
      {"sent", Key::Sent},
      {"result", Key::Result},
      {"line", Key::Line},
      {"unit", Key::Unit},
      {"run", Key::Run},
  }};
  const std::string_view text(name.data(), static_cast<std::size_t>(name.size()));
  for (const auto& [known, key] : kNames) {
    if (known == text) return key;
  }
  return std::nullopt;
}

// A value as this reading takes it: the JSON types append writes, nothing else.
struct Value {
  enum class Type { Missing, Null, String, Number };
  Type type = Type::Missing;
  QByteArrayView text;  // a string's bytes, without the quotes
  qint64 number = 0;    // a whole number from 1 to kMaxId
};

// Takes the object apart into `values`, one per key; false for anything this reading is not
// sure of.
bool split(QByteArrayView line, std::array<Value, kKeys>& values) {
  const char* at = line.data();
  const char* const end = at + line.size();
  if (line.size() < 2 || *at != '{' || end[-1] != '}') return false;
  ++at;
  for (;;) {
    // The key: plain ASCII letters, as append writes them.
    if (at == end || *at != '"') return false;
    const char* const name = ++at;
    while (at != end && *at != '"') {
      if (!((*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z'))) return false;
      ++at;
    }
    if (at == end) return false;
    const auto key = keyNamed(QByteArrayView(name, at - name));
    if (!key) return false;
    Value& value = values[static_cast<std::size_t>(*key)];
    // A key given twice is the strict reading's to tell.
    if (value.type != Value::Type::Missing) return false;
    ++at;
    if (at == end || *at != ':') return false;
    ++at;
    if (at == end) return false;
    if (*at == '"') {
      const char* const text = ++at;
      bool ascii = true;
      // No escape and no control byte: the string is its bytes.
      while (at != end && *at != '"') {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '\\' || byte < 0x20) return false;
        if (byte >= 0x80) ascii = false;
        ++at;
      }
      if (at == end) return false;
      value.type = Value::Type::String;
      value.text = QByteArrayView(text, at - text);
      if (!ascii && !value.text.isValidUtf8()) return false;
      ++at;
    } else if (*at >= '1' && *at <= '9') {
      // A whole number without sign, fraction or exponent, small enough to be kept exactly.
      qint64 number = 0;
      while (at != end && *at >= '0' && *at <= '9') {
        number = number * 10 + (*at - '0');
        if (number > history_lines::kMaxId) return false;
        ++at;
      }
      value.type = Value::Type::Number;
      value.number = number;
    } else if (end - at >= 4 && QByteArrayView(at, 4) == "null") {
      value.type = Value::Type::Null;
      at += 4;
    } else {
      return false;
    }
    if (at == end) return false;
    if (*at == '}') return at + 1 == end;
    if (*at != ',') return false;
    ++at;
  }
}

// A string field: its text, or empty when missing or null; nothing for a number (left to the
// strict reading).
std::optional<QString> textOf(const Value& value) {
  switch (value.type) {
    case Value::Type::Missing:
    case Value::Type::Null: return QString();
    case Value::Type::String: return QString::fromUtf8(value.text);
    case Value::Type::Number: return std::nullopt;
  }
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lower-case hex digits, two a byte, as hexText writes them.
std::optional<Bytes> bytesOf(const Value& value) {
  if (value.type != Value::Type::String || value.text.size() % 2 != 0) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(value.text.size() / 2));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexDigit(value.text[2 * i]), low = hexDigit(value.text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::optional<BandBlock> blockOf(const Value& value) {
  const auto bytes = bytesOf(value);
  if (!bytes || bytes->size() != kBandBlockLength) return std::nullopt;
  BandBlock block{};
  std::copy(bytes->begin(), bytes->end(), block.begin());
  return block;
}

// "2026-01-01T08:30:00.125Z", as append writes a time: nothing for any other form.
std::optional<QDateTime> timeOf(const Value& value) {
  if (value.type != Value::Type::String) return std::nullopt;
  const QByteArrayView text = value.text;
  constexpr QByteArrayView kForm("0000-00-00T00:00:00.000Z");
  if (text.size() != kForm.size()) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  const auto number = [&](qsizetype from, qsizetype count) {
    int n = 0;
    for (qsizetype i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  const QDate date(number(0, 4), number(5, 2), number(8, 2));
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // 24:00 and a leap second are left to Qt, which has its own view of them.
  if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return QDateTime(date, QTime(hour, minute, second, number(20, 3)), Qt::UTC);
}

// "COM1" to "COM99", no leading zero: what portNumberOf takes.
bool isPortName(QByteArrayView text) {
  if (text.size() < 4 || text.size() > 5 || !text.startsWith("COM") || text[3] < '1' || text[3] > '9') return false;
  if (text.size() == 5 && (text[4] < '0' || text[4] > '9')) return false;
  const int number = text.size() == 5 ? (text[3] - '0') * 10 + (text[4] - '0') : text[3] - '0';
  return number >= kFirstPortNumber && number <= kLastPortNumber;
}

template <typename Enum, std::size_t N>
std::optional<Enum> named(QByteArrayView name, const std::array<Enum, N>& values, QString (*nameOf)(Enum)) {
  for (const Enum value : values) {
    if (nameOf(value) == QLatin1String(name.data(), name.size())) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HistoryEntry> plainEntry(QByteArrayView line) {
  std::array<Value, kKeys> values;
  if (!split(line, values)) return std::nullopt;
  const auto at = [&](Key key) -> const Value& { return values[static_cast<std::size_t>(key)]; };
  HistoryEntry entry;
  if (at(Key::Id).type != Value::Type::Number) return std::nullopt;
  entry.id = at(Key::Id).number;
  const auto time = timeOf(at(Key::Time));
  if (!time) return std::nullopt;
  entry.time = *time;
  if (at(Key::Kind).type != Value::Type::String) return std::nullopt;
  const auto kind = named(at(Key::Kind).text, std::array{EntryKind::Read, EntryKind::Write}, entryKindName);
  if (!kind) return std::nullopt;
  entry.kind = *kind;
  // A port that is none is damage, for the strict reading to word.
  const Value& port = at(Key::Port);
  if (port.type == Value::Type::Number || (port.type == Value::Type::String && !isPortName(port.text)))
    return std::nullopt;
  entry.port = *textOf(port);
  const auto device = textOf(at(Key::Device)), run = textOf(at(Key::Run));
  if (!device || !run) return std::nullopt;
  entry.device = *device;
  entry.run = *run;
  if (const Value& unit = at(Key::Unit); unit.type == Value::Type::Number && unit.number <= 1000000000)
    entry.unit = static_cast<int>(unit.number);
  if (entry.kind == EntryKind::Read) {
    const auto adapter = textOf(at(Key::Adapter));
    entry.block = blockOf(at(Key::Block));
    if (!adapter || !entry.block) return std::nullopt;
    entry.adapter = *adapter;
    return entry;
  }
  const auto edition = textOf(at(Key::Edition)), result = textOf(at(Key::Result)), wire = textOf(at(Key::Line));
  if (!edition || !result || !wire) return std::nullopt;
  entry.edition = *edition;
  entry.line = *wire;
  entry.result = named(at(Key::Result).text,
                       std::array{WriteRecord::Ok, WriteRecord::Acknowledged, WriteRecord::Refused,
                                  WriteRecord::Unverified, WriteRecord::Cancelled, WriteRecord::Failed},
                       writeResultName);
  if (!entry.result) entry.otherResult = *result;
  // A before that is no block, an unknown source and a before id that is none are damage.
  const Value& before = at(Key::Before);
  if (before.type == Value::Type::String) {
    entry.before = blockOf(before);
    if (!entry.before) return std::nullopt;
  } else if (before.type == Value::Type::Number) {
    return std::nullopt;
  }
  const Value& source = at(Key::BeforeSource);
  if (source.type == Value::Type::String) {
    const auto sourceNamed =
        named(source.text, std::array{BeforeSource::Backup, BeforeSource::LastKnown}, beforeSourceName);
    if (!sourceNamed) return std::nullopt;
    entry.beforeSource = *sourceNamed;
  } else if (source.type == Value::Type::Number) {
    return std::nullopt;
  }
  const Value& beforeId = at(Key::BeforeId);
  if (beforeId.type == Value::Type::String) return std::nullopt;
  entry.beforeId = beforeId.number;  // 0 when missing or null
  const auto sent = bytesOf(at(Key::Sent));
  if (!sent) return std::nullopt;
  entry.sent = *sent;
  return entry;
}

}  // namespace pemaro::own_lines
