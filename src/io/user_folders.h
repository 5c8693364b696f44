// Where a user's settings and the tool's own state (history, remembered port) live, by the
// platform's rules: the XDG folders on Linux; the roaming application-data folder for the
// settings and the local one for the state on Windows. Each folder holds a PemaroSetBand folder.
#pragma once

#include <QString>

namespace pemaro {

// The folder the settings folder is in: $XDG_CONFIG_HOME or ~/.config; %APPDATA% on Windows.
QString configHome();
// The folder the state folder is in: $XDG_STATE_HOME or ~/.local/state; %LOCALAPPDATA% on Windows.
QString stateHome();

}  // namespace pemaro
