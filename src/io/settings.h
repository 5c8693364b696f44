// The tool's settings file: read once, never written.
#pragma once

#include <QString>
#include <map>
#include <string>

namespace pemaro {

struct ToolSettings {
  std::string serviceModeWord;             // "KESTRAL" unless the file sets a valid one
  std::map<int, std::string> portDevices;  // port number -> device path, from Ports/COM<n>
  bool verifyAfterWrite = false;           // VerifyAfterWrite=true: read the block back after a write
  bool backupBeforeWrite = false;          // BackupBeforeWrite=true: read the block before a write
  QString path;                            // the file these came from (whether or not it exists)
  QString error;                           // empty when fine; names the file and the key, never the word
};

// $XDG_CONFIG_HOME/PemaroSetBand/PemaroSetBand.conf, ~/.config/... when the variable is unset,
// empty or not an absolute path.
QString ToolSettingsPath();

// A missing file gives the defaults and no error. On an error the values hold the defaults
// for what could not be read, so the tool can still run and show the error.
ToolSettings LoadToolSettings();
ToolSettings LoadToolSettings(const QString& path);

}  // namespace pemaro
