// pemarosetband-cli: reads and writes the band limits of a dual-band handheld radio from the
// command line; see `pemarosetband-cli --help` and its manual page.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <csignal>

#include "cli_app.h"
#include "console.h"
#include "user_folders.h"

int main(int argc, char* argv[]) {
  // A reader that goes away (`| head`, a closed pipe) must not kill a run that has written to
  // radios before their entries are kept: output then fails quietly instead.
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Qt writes the trace (qCDebug) to standard error only where it sees a console; a script's
  // pipe on Windows is none, and the trace would go to the debugger instead.
  qputenv("QT_FORCE_STDERR_LOGGING", "1");
  // Qt's plain event loop on every thread rather than glib's: glib wakes its own loop each time a
  // port's write notifier goes on or off, which is twice per packet on every port.
  qputenv("QT_NO_GLIB", "1");
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    pemaro::cli::printableMessages();
    QCoreApplication::setApplicationName(QStringLiteral("pemarosetband-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PEMARO_VERSION));
    QStringList arguments = QCoreApplication::arguments();
#if !defined(Q_OS_WIN)
    // Qt makes U+FFFD of bytes that are no UTF-8, and a file name given so would name another
    // file: such an argument keeps its bytes.
    for (int i = 0; i < argc && arguments.size() == argc; ++i) {
      const QByteArray bytes(argv[i]);
      if (QFile::encodeName(QFile::decodeName(bytes)) != bytes) arguments[i] = pemaro::pathFromBytes(bytes);
    }
#endif
    status = pemaro::cli::run(arguments.mid(1));
  }
  pemaro::cli::endProcess(status);
}
