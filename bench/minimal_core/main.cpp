// The least a Qt command-line program does: it loads the libraries pemarosetband-cli loads (Qt
// Core and Qt Serial Port), makes its application object and ends. Set against a plain C++
// process (pemaro-bare-client --start-only) it gives what the Qt runtime alone costs a process
// from exec to exit, which the tool's command line pays and the bare client does not.
#include <QCoreApplication>
#include <QSerialPort>

int main(int argc, char* argv[]) {
  const QCoreApplication app(argc, argv);
  // Never true: it only keeps the serial port library needed, as the tool's is.
  if (argc > 1000) return QSerialPort().isOpen() ? 1 : 0;
  return 0;
}
