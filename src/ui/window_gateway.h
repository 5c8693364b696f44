// The main window's gateway to everything beyond its own controls: transfers, the port choice,
// the history, About and block files. Each call shows its dialog modally and returns only after
// it has closed, so tests can stand in for the real ones.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "block_file.h"
#include "transfer_job.h"

class QWidget;

namespace pemaro {

// A block the user loaded to write back, and where it was kept: a port ("COM3"), a device when
// it was kept on no port, or empty when nothing says (a file that names no port).
struct LoadedBlock {
  BandBlock block{};
  QString keptOn;
  qint64 entryId = 0;  // the history entry it came from; 0 for a block file
  QDateTime keptAt{};  // when that entry was kept
  QString fileName{};  // the block file it came from, without its folder
};

// What the system says port n opens, for the status line: its device and the adapter's
// description; each empty where it is not known.
struct PortIdentity {
  QString device;
  QString adapter;
};

class WindowGateway {
 public:
  virtual ~WindowGateway() = default;
  // The port in use when the program starts.
  virtual int startupPort() { return 1; }
  // Runs one read or write on port `port`; nothing when it could not start (the user has been told why).
  virtual std::optional<JobResult> runTransfer(QWidget* parent, const TransferRequest& request, int port) = 0;
  // Lets the user choose a port; returns the port in use afterwards.
  virtual int choosePort(QWidget* parent, int currentPort) = 0;
  // Lists the history; the band block of the read entry the user loads, if any, with its port. An
  // entry kept on another port than `currentPort` (perhaps another radio) is loaded only once the
  // user agrees.
  virtual std::optional<LoadedBlock> chooseFromHistory(QWidget* parent, int currentPort) = 0;
  // The device and adapter behind port `port`, as they are now.
  virtual PortIdentity identifyPort(int /*port*/) { return {}; }
  // Opens the manual, or says where it should have been.
  virtual void showManual(QWidget* parent) = 0;
  // The version, and where the settings and the history are.
  virtual void showAbout(QWidget* parent) = 0;
  // Asks where to keep the block in a block file and writes it there; the user is told of a
  // failure.
  virtual void saveBlock(QWidget* parent, const BlockFile& file) = 0;
  // Asks for a block file and reads it, with the port it names; nothing when the user chose none
  // or the file was refused (the user has been told why).
  virtual std::optional<LoadedBlock> loadBlock(QWidget* parent) = 0;
};

}  // namespace pemaro
