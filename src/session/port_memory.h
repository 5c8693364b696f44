// The port of the window's last successful transfer and the folder of its last block file, kept
// across runs in $XDG_STATE_HOME/PemaroSetBand/state.ini (the settings file stays read-only). A state.ini that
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

// The folder a block file was last saved in or loaded from, when one is kept and it is still a
// folder; else empty (also when the file cannot be read: the folder is only a convenience).
QString rememberedBlockFolder(const QString& path = portMemoryPath());
// Keeps the folder beside the port; empty on success, else why it could not be kept.
QString rememberBlockFolder(const QString& folder, const QString& path = portMemoryPath());

}  // namespace pemaro
