// A JSON object from a file anyone may have written or edited, read strictly. QJsonDocument
// alone keeps one value of a key given twice without a word, and a NUL byte ends what it reads.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <map>

namespace pemaro {

struct StrictJson {
  enum class Problem { None, NotUtf8, ControlByte, NotJson, NotObject, KeyTwice };
  QJsonObject object;
  Problem problem = Problem::None;
  // Why the bytes are no object, empty when they are one: "not UTF-8 (at byte 7)", "a control
  // byte (0x00) at byte 45", "not JSON (unterminated object at byte 3)", "not a JSON object", or
  // "the key \"block\" is given twice" (with " in \"vhf\"" for a nested object's key). Whatever
  // it quotes of the bytes is printable.
  QString error;
};

// Bytes that are not UTF-8 are refused unless `anyText`: then QJsonDocument takes what is no
// UTF-8 in a string as U+FFFD.
StrictJson strictJsonObject(const QByteArray& bytes, bool anyText = false);

// Each number of the valid JSON `json` as it is written, by the keys it stands under
// ("version", "vhf/low"; numbers in arrays are left out). A QJsonValue keeps only the value,
// as a double: 1e3 and 1000 are one value, and 4294967440 reads back as a number an int cannot hold.
std::map<QString, QByteArray> numberTexts(QByteArrayView json);

}  // namespace pemaro
