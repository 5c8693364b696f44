// pemarosetband-cli: reads and writes the band limits of a dual-band handheld radio from the
// command line; see `pemarosetband-cli --help` and its manual page.
#include <QCoreApplication>

#include "cli_app.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pemarosetband-cli"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PEMARO_VERSION));
  return pemaro::cli::Run(QCoreApplication::arguments().mid(1));
}
