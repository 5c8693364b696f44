// The program's own gateway: reads the settings afresh for every transfer and port choice, so a
// technician can fix the settings file without restarting; starts each transfer through the
// session, saying why it refuses one; keeps the history and remembers the port.
#pragma once

#include <QString>

#include "block_file_dialogs.h"
#include "history.h"
#include "transfer_runner.h"
#include "window_gateway.h"

namespace pemaro {

class Messenger;

class AppGateway : public WindowGateway {
 public:
  explicit AppGateway(Messenger& messenger, History history = History())
      : messenger_(messenger), history_(std::move(history)) {}

  // Starts the wire trace into trace.log when the settings ask for it (Trace=true). One that
  // cannot be kept (trace.log a link, a FIFO, another user's) is said by showSettingsProblems.
  void startTrace();
  // Where Save block and Load block ask for a file from now on (the Qt dialogs until then); it
  // must outlive the gateway's use of it.
  void setBlockFileDialogs(BlockFileDialogs& dialogs) { fileDialogs_ = &dialogs; }
  // What is wrong with the settings file, in one message box, and then why the trace asked for
  // is not kept; nothing when all is well.
  void showSettingsProblems(QWidget* parent);

  int startupPort() override;
  std::optional<JobResult> runTransfer(QWidget* parent, const TransferRequest& request, int port) override;
  int choosePort(QWidget* parent, int currentPort) override;
  std::optional<LoadedBlock> chooseFromHistory(QWidget* parent, int currentPort) override;
  PortIdentity identifyPort(int port) override;
  void showManual(QWidget* parent) override;
  void showAbout(QWidget* parent) override;
  void saveBlock(QWidget* parent, const BlockFile& file) override;
  std::optional<LoadedBlock> loadBlock(QWidget* parent) override;

 private:
  Messenger& messenger_;
  History history_;
  QtBlockFileDialogs qtFileDialogs_;
  BlockFileDialogs* fileDialogs_ = &qtFileDialogs_;
  KnownBlocks knownBlocks_;
  // One for the program's life: its thread is ready before the first transfer asks for it.
  // Declared after the history, so that it goes first: an entry still on its way to the disk
  // is written, on the runner's thread, before the history it is written to is gone.
  TransferRunner runner_;
  std::optional<int> rememberedPort_;
  QString traceProblem_;
};

}  // namespace pemaro
