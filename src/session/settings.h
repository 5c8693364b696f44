// The tool's settings file: read once, never written.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>

#include "service_mode_word.h"

namespace pemaro {

struct ToolSettings {
  ServiceModeWord serviceModeWord = ServiceModeWord::standard();  // unless the file sets a valid one
  std::map<int, std::string> portDevices;                         // port number -> device path, from Ports/COM<n>
  // Both on unless the file says false: a write with no record of what the radio held, or only
  // the radio's acknowledge to say it took, loses what the tool promises to keep. The command
  // line has options of its own and does not read these.
  bool verifyAfterWrite = true;   // VerifyAfterWrite: read the block back after a write
  bool backupBeforeWrite = true;  // BackupBeforeWrite: read the block before a write, into the history
  bool trace = false;             // Trace=true: the window keeps a wire trace in the state folder
  QString path;                   // the file these came from (whether or not it exists)
  // Stops every transfer (no service-mode word can be trusted, the file cannot be read); empty
  // when fine. Names the file and the key, never the word.
  QString error;
  // Lines the tool ignored, each naming the file, the line and the key it expected: said once
  // at start, they stop nothing.
  QStringList warnings;
  // A port whose line is wrong (Ports/COM<n> empty, its key written otherwise than COM<n> such as
  // com38 or COM038, a port line outside [Ports]): a transfer on it stops with this message, which
  // names the file, the line and what it should read. Such a port never falls back to its
  // default device.
  std::map<int, QString> portErrors;
};

// What a transfer on port n opens: its Ports line's device or the system's naming; or, when
// the settings have a wrong line for it, no device and the error that stops the transfer.
struct PortDevice {
  std::string device;  // empty with an error, or when the system has no name for the port
  QString error;
};
PortDevice deviceForPort(const ToolSettings& settings, int port);

// $XDG_CONFIG_HOME/PemaroSetBand/PemaroSetBand.conf, ~/.config/... when the variable is unset,
// empty or not an absolute path.
QString toolSettingsPath();

// A missing file gives the defaults and no error. On an error the values hold the defaults
// for what could not be read, so the tool can still run and show the error.
ToolSettings loadToolSettings();
ToolSettings loadToolSettings(const QString& path);

}  // namespace pemaro
