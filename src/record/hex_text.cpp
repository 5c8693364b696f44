/*
 * Converts bytes to lower-case hex and strictly back, and lists addresses in upper-case hex for
 * people to read.
 */
#include "hex_text.h"

#include <QStringList>

#include <QByteArray>

namespace pemaro {

QString hexText(std::span<const std::uint8_t> bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

QString addressesText(std::span<const int> addresses) {
  QStringList words;
  for (int address : addresses) words << QStringLiteral("0x") + QString::number(address, 16).toUpper();
  return words.join(QStringLiteral(", "));
}

std::optional<std::vector<std::uint8_t>> bytesFromHexText(QStringView text) {
  // An even length keeps text[i + 1] in range below; empty text passes and gives an empty vector,
  // not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(text.size() / 2));
  const auto digit = [](QChar c) -> int {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
    // Upper-case digits end here too, so each byte has one spelling.
    return -1;
  };
  for (qsizetype i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "3f" gives 3 * 16 + 15 = 63.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace pemaro
