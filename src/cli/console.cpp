#include "console.h"

#include <QByteArray>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "printable_text.h"

namespace pemaro::cli {

namespace {

QString& outputProblem() {
  static QString problem;  // the first one: what came after it is lost the same way
  return problem;
}

}  // namespace

QString consoleText(const QString& text) {
  if (consoleShowsUnicode()) return text;
  QString shown = text;
  return shown.replace(QChar(0x2192), QLatin1String("->"));
}

// Every byte of the text: a NUL in it must not cut the rest of the line off.
void err(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = printableText(line);
  const QByteArray bytes = consoleText(lines.join(QLatin1Char('\n'))).toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void outBytes(const QByteArray& bytes) {
  errno = 0;
  const auto size = static_cast<std::size_t>(bytes.size());
  const bool written = std::fwrite(bytes.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
  if (!written && outputProblem().isEmpty())
    outputProblem() = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("write error");
}

void out(const QString& text) { outBytes(text.toUtf8() + '\n'); }

QString outputLost() { return outputProblem(); }

QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace pemaro::cli
