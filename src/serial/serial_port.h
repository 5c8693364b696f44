// The one place the platform's serial port is chosen: QtSerialPort's where Qt has it, the Win32
// calls on Windows (win32_serial_port.h), both with the interface the serial link uses.
#pragma once

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "win32_serial_port.h"
namespace pemaro {
using SerialPort = Win32SerialPort;
}  // namespace pemaro
#else
#include <QSerialPort>
namespace pemaro {
using SerialPort = QSerialPort;
}  // namespace pemaro
#endif
