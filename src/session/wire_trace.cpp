#include "wire_trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <mutex>

#include "history.h"
#include "state_folder.h"
#include "user_folders.h"

Q_LOGGING_CATEGORY(lcWire, "pemaro.wire", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransfer, "pemaro.transfer", QtInfoMsg)

namespace pemaro {

namespace {

QString phaseWord(Phase phase) {
  switch (phase) {
    case Phase::Idle:
    case Phase::Opening: return QStringLiteral("opening");
    case Phase::Handshake: return QStringLiteral("handshake");
    case Phase::Identify: return QStringLiteral("identify");
    case Phase::Acknowledge: return QStringLiteral("acknowledge");
    case Phase::ReadBlock: return QStringLiteral("read");
    case Phase::WriteBlock: return QStringLiteral("write");
    case Phase::Ending: return QStringLiteral("end");
    case Phase::Asking: return QStringLiteral("asking");
    case Phase::Closing:
    case Phase::Finished: return QStringLiteral("closing");
  }
  return {};
}

struct TraceFile {
  std::mutex mutex;
  QFile file;
  QString path;
  qint64 half = 0;
  QtMessageHandler previous = nullptr;
};

TraceFile& traceSink() {
  static TraceFile sink;
  return sink;
}

void writeToTraceFile(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const char* category = context.category ? context.category : "";
  const bool ours =
      qstrcmp(category, lcWire().categoryName()) == 0 || qstrcmp(category, lcTransfer().categoryName()) == 0;
  TraceFile& sink = traceSink();
  if (!ours) {
    if (sink.previous) sink.previous(type, context, message);
    return;
  }
  const std::lock_guard lock(sink.mutex);
  if (!sink.file.isOpen()) return;
  if (sink.file.size() >= sink.half) {
    // The older half goes aside, so the two files together hold about the last `bound` bytes.
    // Renamed within the folder, checked again; a link or a FIFO in the new one's place ends
    // the trace.
    sink.file.close();
    const QFileInfo info(sink.path);
    QString problem;
    const std::unique_ptr<StateFolder> folder = StateFolder::open(info.absolutePath(), false, problem);
    if (!folder) return;
    const QString older = info.fileName() + QStringLiteral(".1");
    folder->remove(older);
    folder->rename(info.fileName(), older);
    if (folder->openFile(sink.file, info.fileName(), QIODevice::WriteOnly | QIODevice::Append, problem) !=
        FileOpen::Opened)
      return;
  }
  sink.file.write((QLatin1String(category) + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
  sink.file.flush();
}

}  // namespace

QString wireTraceLine(const QString& port, Phase phase, bool sent, std::span<const std::uint8_t> bytes,
                      WireMask& mask) {
  // The word's letters are A to Z; nothing else in a handshake exchange is. Elsewhere they follow
  // the handshake's start byte, as the handshake's do, wherever its echo turns up; a block's data
  // that happens to look so is masked too, which costs the trace little.
  const bool handshake = phase == Phase::Handshake;
  QString hex;
  hex.reserve(static_cast<qsizetype>(bytes.size()) * 3);
  for (const std::uint8_t byte : bytes) {
    if (!hex.isEmpty()) hex += QLatin1Char(' ');
    const bool letter = byte >= 'A' && byte <= 'Z';
    const bool masking = letter && (handshake || mask.lettersLeft > 0);
    mask.lettersLeft =
        byte == kHandshakeStart ? kHandshakeWordLetters : (letter && mask.lettersLeft > 0 ? mask.lettersLeft - 1 : 0);
    if (masking) {
      hex += QStringLiteral("**");
    } else {
      hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
  }
  return QStringLiteral("%1 %2 %3 %4 %5")
      .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), port, phaseWord(phase),
           sent ? QStringLiteral(">") : QStringLiteral("<"), hex);
}

QString tracePath() { return stateDirectory() + QStringLiteral("/trace.log"); }

void enableTrace() {
  QLoggingCategory::setFilterRules(QStringLiteral("pemaro.wire.debug=true\npemaro.transfer.debug=true"));
}

QString traceToFile(const QString& path, qint64 bound) {
  TraceFile& sink = traceSink();
  {
    const std::lock_guard lock(sink.mutex);
    // Never through a link, never waiting on a FIFO: either would take the trace elsewhere or
    // hold up the window's start.
    if (QString problem;
        openInStateFolder(sink.file, path, QIODevice::WriteOnly | QIODevice::Append, problem) != FileOpen::Opened)
      return problem;
    sink.path = path;
    sink.half = bound / 2;
  }
  sink.previous = qInstallMessageHandler(writeToTraceFile);
  enableTrace();
  return {};
}

QString activeTraceFile() {
  TraceFile& sink = traceSink();
  const std::lock_guard lock(sink.mutex);
  return sink.file.isOpen() ? sink.path : QString();
}

}  // namespace pemaro
