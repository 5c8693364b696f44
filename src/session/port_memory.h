// The port of the window's last successful transfer, kept across runs in
// $XDG_STATE_HOME/PemaroSetBand/state.ini (the settings file stays read-only). A state.ini that
// is not a regular file (a FIFO, a device, a directory, a link to one) or is over 64 KiB is
// neither read nor written.
#pragma once

#include <QString>
#include <optional>

#include "port_devices.h"

namespace pemaro {

QString portMemoryPath();

// The remembered port, when there is one and it still names a device that exists here. When
// the file cannot be read, `problem` (if given) says why.
std::optional<int> rememberedPort(const PortNaming& naming, const QString& path = portMemoryPath(),
                                  QString* problem = nullptr);

// Keeps the port; empty on success, else why it could not be kept.
QString rememberPort(int port, const QString& path = portMemoryPath());

}  // namespace pemaro
