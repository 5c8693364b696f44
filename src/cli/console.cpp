/*
 * Turns text into the bytes of the two standard streams, escaping unprintable characters on the
 * way. Standard output goes out as UTF-8 through outBytes, which keeps the first write failure in
 * a static string until outputLost hands it over at the end of the run. Standard error uses the
 * locale's encoding, and its write failures are not recorded.
 */
#include "console.h"

#include <QByteArray>
#include <QJsonDocument>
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
  // Split before escaping, so the newlines between lines stay real line ends.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = printableText(line);
  const QByteArray bytes = consoleText(lines.join(QLatin1Char('\n'))).toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

void outBytes(const QByteArray& bytes) {
  // A successful call leaves errno alone, so an old value would otherwise be reported as the
  // reason.
  errno = 0;
  const auto size = static_cast<std::size_t>(bytes.size());
  // fwrite may only fill the buffer; a full disk can show first at the flush.
  const bool written = std::fwrite(bytes.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
  if (!written && outputProblem().isEmpty())
    outputProblem() = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("write error");
}

void out(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = printableText(line);
  outBytes(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

void outColumns(const QStringList& columns) {
  QStringList shown;
  // Not split at newlines as in out: one call stays one row.
  for (const QString& column : columns) shown << printableText(column);
  outBytes(shown.join(QLatin1Char('\t')).toUtf8() + '\n');
}

void outJson(const QJsonObject& object) {
  outBytes(printableJson(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n');
}

namespace {
void printableMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Only the message is escaped, before formatting, so the message pattern's own characters pass
  // unchanged.
  const QByteArray line = consoleText(qFormatLogMessage(type, context, printableText(message))).toLocal8Bit() + '\n';
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fflush(stderr);
}
}  // namespace

void printableMessages() { qInstallMessageHandler(printableMessage); }

QString outputLost() { return outputProblem(); }

// The size is passed because a string_view need not end in a NUL.
QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace pemaro::cli
