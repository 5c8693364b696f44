#include "strict_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <vector>

#include "printable_text.h"

namespace pemaro {

namespace {

// A string as the JSON text writes it, quotes included, as the text it stands for.
QString stringOf(QByteArrayView token) {
  if (!token.contains('\\')) return QString::fromUtf8(token.sliced(1, token.size() - 2));
  // Escapes (\u0062 is b) are Qt's to undo: the same key may be written either way.
  const QByteArray array = '[' + token.toByteArray() + ']';
  return QJsonDocument::fromJson(array).array().at(0).toString();
}

// The first key given twice in one object of `json`, which is valid JSON; empty when there is
// none.
QString duplicateKey(QByteArrayView json) {
  struct Container {
    bool object = false;
    QString name;  // the key whose value it is; empty at the top or in an array
    QSet<QString> keys;
    QString lastKey;
    bool keyNext = false;
  };
  std::vector<Container> open;
  for (qsizetype i = 0; i < json.size(); ++i) {
    switch (json[i]) {
      case '"': {
        qsizetype end = i + 1;
        while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
        if (!open.empty() && open.back().object && open.back().keyNext) {
          Container& object = open.back();
          QString key = stringOf(json.sliced(i, end + 1 - i));
          if (object.keys.contains(key)) {
            return QStringLiteral("the key %1 is given twice").arg(quotedText(key)) +
                   (object.name.isEmpty() ? QString() : QStringLiteral(" in %1").arg(quotedText(object.name)));
          }
          object.keys.insert(key);
          object.lastKey = std::move(key);
          object.keyNext = false;
        }
        i = end;
        break;
      }
      case '{':
      case '[': {
        Container inner;
        inner.object = json[i] == '{';
        inner.keyNext = inner.object;
        if (!open.empty() && open.back().object) inner.name = open.back().lastKey;
        open.push_back(std::move(inner));
        break;
      }
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        break;
      case ',':
        if (!open.empty() && open.back().object) open.back().keyNext = true;
        break;
      default: break;
    }
  }
  return {};
}

// Whether `json`, valid JSON and an object of `keys` keys, is one object holding no object or
// array whose keys are each given once: it then has one colon outside its strings per key given,
// and as many as the object keeps.
bool flatWithoutRepeats(QByteArrayView json, qsizetype keys) {
  qsizetype colons = 0, containers = 0;
  for (qsizetype i = 0; i < json.size(); ++i) {
    switch (json[i]) {
      case '"':
        for (++i; i < json.size() && json[i] != '"';) i += json[i] == '\\' ? 2 : 1;
        break;
      case ':': ++colons; break;
      case '{':
      case '[': ++containers; break;
      default: break;
    }
  }
  return containers == 1 && colons == keys;
}

}  // namespace

std::map<QString, QByteArray> numberTexts(QByteArrayView json) {
  struct Container {
    bool object = false;
    QString path;     // the keys it stands under, joined by '/'; empty at the top
    QString lastKey;  // an object's key whose value comes next
    bool keyNext = false;
  };
  const auto isNumberByte = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  const auto under = [](const Container& object) {
    return object.path.isEmpty() ? object.lastKey : object.path + QLatin1Char('/') + object.lastKey;
  };
  std::map<QString, QByteArray> numbers;
  std::vector<Container> open;
  for (qsizetype i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      qsizetype end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      if (!open.empty() && open.back().object && open.back().keyNext) {
        open.back().lastKey = stringOf(json.sliced(i, end + 1 - i));
        open.back().keyNext = false;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      Container inner;
      inner.object = c == '{';
      inner.keyNext = inner.object;
      if (!open.empty() && open.back().object) inner.path = under(open.back());
      open.push_back(std::move(inner));
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',') {
      if (!open.empty() && open.back().object) open.back().keyNext = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      qsizetype end = i;
      while (end < json.size() && isNumberByte(json[end])) ++end;
      if (!open.empty() && open.back().object) numbers[under(open.back())] = json.sliced(i, end - i).toByteArray();
      i = end - 1;
    }
  }
  return numbers;
}

StrictJson strictJsonObject(const QByteArray& bytes, bool anyText) {
  StrictJson result;
  if (!anyText && !bytes.isValidUtf8()) {
    qsizetype valid = 0;  // where it stops being text
    while (valid < bytes.size()) {
      const auto lead = static_cast<unsigned char>(bytes[valid]);
      const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (valid + length > bytes.size() || !QByteArrayView(bytes).sliced(valid, length).isValidUtf8()) break;
      valid += length;
    }
    result.problem = StrictJson::Problem::NotUtf8;
    result.error = QStringLiteral("not UTF-8 (at byte %1)").arg(valid);
    return result;
  }
  // JSON has no place for a control byte but the spaces between its tokens; QJsonDocument would
  // stop at a NUL and report something else.
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      result.problem = StrictJson::Problem::ControlByte;
      result.error = QStringLiteral("a control byte (0x%1) at byte %2").arg(byte, 2, 16, QLatin1Char('0')).arg(i);
      return result;
    }
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    result.problem = StrictJson::Problem::NotJson;
    result.error = QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    return result;
  }
  if (!document.isObject()) {
    result.problem = StrictJson::Problem::NotObject;
    result.error = QStringLiteral("not a JSON object");
    return result;
  }
  result.object = document.object();
  // Most lines are one flat object: a count tells that no key is given twice.
  if (flatWithoutRepeats(bytes, result.object.size())) return result;
  result.error = duplicateKey(bytes);
  if (!result.error.isEmpty()) {
    result.object = QJsonObject();
    result.problem = StrictJson::Problem::KeyTwice;
  }
  return result;
}

}  // namespace pemaro
