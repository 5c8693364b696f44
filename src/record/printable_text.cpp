#include "printable_text.h"

#include <QChar>
#include <algorithm>

namespace pemaro {

namespace {

// Unassigned and private-use code points fall to the default and count as printable.
bool printable(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
  }
}

QString hex(char32_t c, int digits) {
  return QStringLiteral("%1").arg(static_cast<uint>(c), digits, 16, QLatin1Char('0'));
}

QString escape(char32_t c) {
  switch (c) {
    case U'\t': return QStringLiteral("\\t");
    case U'\n': return QStringLiteral("\\n");
    case U'\r': return QStringLiteral("\\r");
    default: break;
  }
  if (c <= 0xFF) return QStringLiteral("\\x") + hex(c, 2);
  if (c <= 0xFFFF) return QStringLiteral("\\u") + hex(c, 4);
  return QStringLiteral("\\U") + hex(c, 8);
}

// Calls `take` with each code point of `text`, an unpaired surrogate as itself.
template <class Take>
void forEachCodePoint(QStringView text, Take take) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      take(QChar::surrogateToUcs4(c, text[i + 1]));
      ++i;
    } else {
      take(static_cast<char32_t>(c.unicode()));
    }
  }
}

}  // namespace

QString printableText(QStringView text) {
  // Printable ASCII, as most columns are, stays as it is.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
    return text.toString();
  QString out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](char32_t c) {
    if (printable(c)) {
      out += QStringView(QChar::fromUcs4(c));
    } else {
      out += escape(c);
    }
  });
  return out;
}

QString quotedText(QStringView text) {
  QString out = QStringLiteral("\"");
  forEachCodePoint(text, [&](char32_t c) {
    // Both are printable, so they must be caught before that test or they would go out bare.
    if (c == U'"' || c == U'\\') {
      out += QLatin1Char('\\') + QChar(c);
    } else if (printable(c)) {
      out += QStringView(QChar::fromUcs4(c));
    } else {
      out += escape(c);
    }
  });
  return out + QLatin1Char('"');
}

QByteArray printableJson(const QByteArray& json) {
  // Most lines hold nothing to escape: they are passed on as they are.
  bool plain = true;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as plain.
  // 0x7F itself is a control character, so it is not plain either.
  for (const char byte : json) plain = plain && static_cast<unsigned char>(byte) < 0x7F;
  if (plain) return json;
  QString out;
  out.reserve(json.size());
  forEachCodePoint(QString::fromUtf8(json), [&](char32_t c) {
    if (printable(c)) {
      out += QStringView(QChar::fromUcs4(c));
      return;
    }
    // JSON escapes UTF-16 units: a character beyond U+FFFF is its two surrogates.
    const auto unit = [&](char16_t u) { out += QStringLiteral("\\u") + hex(u, 4); };
    if (QChar::requiresSurrogates(c)) {
      unit(QChar::highSurrogate(c));
      unit(QChar::lowSurrogate(c));
    } else {
      unit(static_cast<char16_t>(c));
    }
  });
  return out.toUtf8();
}

}  // namespace pemaro
