#include "console.h"

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pemaro::cli {

namespace {

QString& OutputProblem() {
  static QString problem;  // the first one: what came after it is lost the same way
  return problem;
}

}  // namespace

// Every byte of the text: a NUL in it must not cut the rest of the line off.
void Err(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void OutBytes(const QByteArray& bytes) {
  errno = 0;
  const auto size = static_cast<std::size_t>(bytes.size());
  const bool written = std::fwrite(bytes.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
  if (!written && OutputProblem().isEmpty())
    OutputProblem() = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("write error");
}

void Out(const QString& text) { OutBytes(text.toUtf8() + '\n'); }

QString OutputLost() { return OutputProblem(); }

QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace pemaro::cli
