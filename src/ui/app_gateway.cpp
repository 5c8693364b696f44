#include "app_gateway.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "adapter_info.h"
#include "block_file.h"
#include "block_file_dialogs.h"
#include "com_port_names.h"
#include "history_dialog.h"
#include "message_box.h"
#include "port_dialog.h"
#include "port_memory.h"
#include "port_prober.h"
#include "port_watcher.h"
#include "printable_text.h"
#include "settings.h"
#include "transfer_dialog.h"
#include "transfer_runner.h"
#include "transfer_session.h"
#include "user_folders.h"
#include "wire_trace.h"

namespace pemaro {

void AppGateway::startTrace() {
  if (!loadToolSettings().trace) return;
  traceProblem_ = traceToFile(tracePath());
}

void AppGateway::showSettingsProblems(QWidget* parent) {
  const ToolSettings settings = loadToolSettings();
  QStringList problems = settings.warnings;
  if (!settings.error.isEmpty()) problems.prepend(settings.error);
  // They quote the file's path and lines: each stays on the line of its own it is given.
  for (QString& problem : problems) problem = printableText(problem);
  if (!problems.isEmpty()) {
    messenger_.warn(parent, QStringLiteral("The settings file has lines the tool did not use:\n\n") +
                                problems.join(QLatin1Char('\n')));
  }
  if (!traceProblem_.isEmpty()) {
    messenger_.warn(parent,
                    QStringLiteral("No wire trace is kept (Trace=true): %1.").arg(printableText(traceProblem_)));
  }
}

namespace {

// The history's words begin a message box's sentence.
QString capitalized(const QString& words) { return words.isEmpty() ? words : words[0].toUpper() + words.mid(1); }

QString refusalText(const TransferRefusal& refusal) {
  QString problem = printableText(refusal.problem);  // it names a file, and may quote its lines
  switch (refusal.rule) {
    case TransferRefusal::Rule::TrustedSettings:
    case TransferRefusal::Rule::PortLine: return problem;
    case TransferRefusal::Rule::WriteRecord: return capitalized(problem) + QStringLiteral("; nothing was sent.");
  }
  return problem;
}

}  // namespace

int AppGateway::startupPort() {
  rememberedPort_ = rememberedPort(PortNaming(loadToolSettings().portDevices));
  return rememberedPort_.value_or(1);
}

std::optional<JobResult> AppGateway::runTransfer(QWidget* parent, const TransferRequest& request, int port) {
  const TransferSession session(loadToolSettings(), &history_, knownBlocks_);
  const ToolSettings& settings = session.settings();
  StartedTransfer started =
      session.start(runner_, {port, {}, request, settings.backupBeforeWrite, settings.verifyAfterWrite, 0, {}});
  if (!started.job) {
    messenger_.critical(parent, refusalText(*started.refusal));
    return std::nullopt;
  }
  // Its reports reach this thread only once the dialog's event loop runs.
  TransferJob* job = started.job.release();
  auto* dialog = new TransferDialog(*job, messenger_, parent, portName(port));
  job->setParent(dialog);
  const JobResult result = dialog->wait();
  // The job is done with the runner; taking the dialog down waits until the result has been told.
  QObject::disconnect(&runner_, nullptr, job, nullptr);
  if (parent != nullptr) {
    dialog->deleteLater();
  } else {
    delete dialog;
  }

  // Every time: a transfer confirmed while nothing is kept must never look like one that is.
  if (!result.historyProblem.isEmpty()) {
    const QString problem = printableText(result.historyProblem);  // it names the history's path
    messenger_.warn(parent, capitalized(problem) +
                                QStringLiteral(". Reads go on without it; no write is sent until it can be kept."));
  }
  if (result.outcome == Outcome::Ok && rememberedPort_ != port) {
    // Nothing to tell the user if it fails: the port is only a convenience for the next start.
    if (rememberPort(port).isEmpty()) rememberedPort_ = port;
  }
  return result;
}

int AppGateway::choosePort(QWidget* parent, int currentPort) {
  // Only the ports matter here: a bad service-mode word is reported when a transfer starts. A
  // port with a wrong line is shown with that line's error, not probed on its default device.
  // The watcher follows the cable being plugged in while the dialog is open.
  const ToolSettings settings = loadToolSettings();
  const PortNaming naming(settings.portDevices);
  SerialPortProber prober(naming, settings.portErrors);
  PortWatcher watcher(naming);
  PortDialog dialog(prober, currentPort, parent, &watcher);
  // "Find radio" asks the ports the finder may send to: a USB-serial adapter, or one in [Ports].
  dialog.enableFinding(messenger_, settings.serviceModeWord, findCandidates(settings));
  dialog.exec();
  return dialog.port();
}

std::optional<LoadedBlock> AppGateway::chooseFromHistory(QWidget* parent, int currentPort) {
  // A write whose program was killed during its read-back is listed too; should that fail, the
  // dialog shows what the file holds, and the next entry kept brings it in. One refused (a
  // link, another user's file) is named.
  if (const QString problem = history_.keepOrphans(); !problem.isEmpty()) {
    messenger_.warn(parent, QStringLiteral("A write held during its read-back is not listed: %1.").arg(problem));
  }
  // With the held files passed over by it, or by the transfers before it, each told once.
  HistoryDialog dialog(history_, parent, history_.takeHeldWarnings());
  dialog.exec();
  if (!dialog.loaded()) return std::nullopt;
  if (!confirmPortOfBlock(messenger_, parent, dialog.loadedFrom(), portName(currentPort))) return std::nullopt;
  return LoadedBlock{*dialog.loaded(), dialog.loadedFrom(), dialog.loadedId(), dialog.loadedTime(), QString()};
}

PortIdentity AppGateway::identifyPort(int port) {
  const std::string device = PortNaming(loadToolSettings().portDevices).deviceFor(port);
  if (device.empty()) return {};
  PortIdentity identity{QString::fromStdString(device), QString()};
  if (const std::optional<AdapterInfo> adapter = adapterInfoFor(identity.device))
    identity.adapter = adapter->description;
  return identity;
}

namespace {

// Where the package puts the manual (cmake/Install.cmake, packaging/windows/build.sh), from
// the program's own folder: gzipped where gzip was there to do it.
QStringList manualCandidates() {
  const QDir programs(QCoreApplication::applicationDirPath());
#ifdef Q_OS_WIN
  return {programs.filePath(QStringLiteral("docs/manual.md"))};
#else
  const QString folder = programs.filePath(QStringLiteral("../share/doc/pemarosetband/"));
  return {QDir::cleanPath(folder + QStringLiteral("manual.md.gz")),
          QDir::cleanPath(folder + QStringLiteral("manual.md"))};
#endif
}

}  // namespace

void AppGateway::showManual(QWidget* parent) {
  const QStringList candidates = manualCandidates();
  for (const QString& path : candidates) {
    if (!QFileInfo(path).isFile()) continue;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
      messenger_.critical(parent, QStringLiteral("The manual could not be opened: no program here opens %1.")
                                      .arg(printableText(QDir::toNativeSeparators(path))));
    }
    return;
  }
  messenger_.critical(parent, QStringLiteral("The manual is not installed here: %1 is missing.")
                                  .arg(printableText(QDir::toNativeSeparators(candidates.front()))));
}

void AppGateway::showAbout(QWidget* parent) {
  const QString traceFile = activeTraceFile();  // kept from start-up when Trace=true
  const QString trace =
      traceFile.isEmpty()
          ? QString()
          : QStringLiteral("<br>Wire trace: %1").arg(printableText(shownPath(traceFile)).toHtmlEscaped());
  QMessageBox::about(
      parent, QStringLiteral("About PemaroSetBand"),
      QStringLiteral("<p><b>PemaroSetBand %1</b></p>"
                     "<p>Reads and sets the band limits of dual-band handheld radios.</p>"
                     "<p>Settings: %2<br>History: %3%4</p>")
          .arg(QCoreApplication::applicationVersion(), printableText(shownPath(toolSettingsPath())).toHtmlEscaped(),
               printableText(shownPath(history_.path())).toHtmlEscaped(), trace));
}

namespace {

// Where a block file dialog starts: the folder used last, else the documents folder.
QString blockFolder() {
  QString folder = rememberedBlockFolder();
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return folder.isEmpty() ? QDir::homePath() : folder;
}

// Nothing to tell the user if it fails: the folder is only a convenience for the next dialog.
void rememberFolderOf(const QString& path) { rememberBlockFolder(QFileInfo(path).absolutePath()); }

}  // namespace

void AppGateway::saveBlock(QWidget* parent, const BlockFile& file) {
  const QString suggested = QDir(blockFolder()).filePath(suggestedBlockFileName(file, QDate::currentDate()));
  const QString path = withBlockFileSuffix(fileDialogs_->saveFileName(parent, suggested));
  if (path.isEmpty()) return;
  rememberFolderOf(path);
  if (const QString problem = writeBlockFile(path, file); !problem.isEmpty())
    messenger_.critical(parent, printableText(problem));
}

std::optional<LoadedBlock> AppGateway::loadBlock(QWidget* parent) {
  const QString path = fileDialogs_->openFileName(parent, blockFolder());
  if (path.isEmpty()) return std::nullopt;
  rememberFolderOf(path);
  const BlockFileRead read = readBlockFile(path);
  if (!read.file) {
    messenger_.critical(parent, printableText(read.error));
    return std::nullopt;
  }
  // Only the port: a device path is another machine's, perhaps, and says nothing about the radios here.
  return LoadedBlock{read.file->block, read.file->port, 0, QDateTime(), QFileInfo(path).fileName()};
}

}  // namespace pemaro
