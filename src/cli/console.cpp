#include "console.h"

#include <QByteArray>
#include <cstdio>

namespace pemaro::cli {

namespace {

// Every byte of the text: a NUL in it must not cut the rest of the line off.
void Line(std::FILE* stream, QByteArray bytes) {
  bytes += '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

}  // namespace

void Err(const QString& text) { Line(stderr, text.toLocal8Bit()); }

void Out(const QString& text) {
  Line(stdout, text.toUtf8());
  std::fflush(stdout);
}

QString FromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace pemaro::cli
