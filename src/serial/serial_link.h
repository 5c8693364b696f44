// The serial port the transfer and the port probing use, over the platform's port (serial_port.h).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "serial_port.h"

namespace pemaro {

// What kept a port from opening, for code that must tell the cases apart without reading words.
enum class OpenFailureKind {
  None,          // it opened
  Absent,        // no such device (or no device named for the port)
  Permission,    // the user may not read and write it; `group` grants it when known
  Busy,          // another program holds it; `holder` names it when known
  NotATerminal,  // the path is there but is no serial device (a file, /dev/null)
  Other,         // anything else the system said
};

struct PortOpenResult {
  bool ok = false;
  std::string reason;  // why the open failed, in words a technician can act on; empty on success
  OpenFailureKind kind = OpenFailureKind::None;
  std::string group;   // Permission: the group whose members may use the device, if any
  std::string holder;  // Busy: the program that holds it, if known
};

class SerialLink : public QObject {
  Q_OBJECT
 public:
  explicit SerialLink(QObject* parent = nullptr);
  ~SerialLink() override;  // closes a port still open

  // 9600 baud, 8N1, no flow control, raw binary. A failure leaves the link closed.
  PortOpenResult open(const QString& device);
  bool isOpen() const;
  // Bytes already written have left the port before it closes (bounded wait); then the port is free.
  void close();
  // The same wait for the bytes already written, the port staying open (and held) after it.
  void drainOutput();
  // One whole packet, in order; does not wait for a reply.
  void write(std::span<const std::uint8_t> packet);
  // Drops every byte received so far, the driver's included: what comes next answers what is sent next.
  void dropInput();
  // 0: no notification, and bytes that arrive are dropped rather than kept; K > 0: one `received` once at least K bytes
  // are buffered; after readAll the next needs K new bytes. Arming counts as a fresh request: with K bytes already
  // buffered, `received` follows from the event loop.
  void setReceiveThreshold(int bytes);
  // Every byte buffered so far; the buffer is empty afterwards.
  std::vector<std::uint8_t> readAll();

 signals:
  void received();            // the threshold was reached
  void lost(QString reason);  // the device went away (hang-up, unplugged): the link has closed itself

 private:
  void onReadyRead();
  void onError(SerialPort::SerialPortError error);
  void checkThreshold();
  void dropPort(const QString& reason);
  // The device's own lock (serial_link.cpp): false when another program holds it, `holder`
  // naming that program when it said.
  // False when another program holds the device's lock (`holder` names it where known), or when
  // the lock cannot be taken at all (`problem` says why: a link or no file planted in its place).
  bool lockDevice(const QString& device, std::string& holder, std::string& problem);
  void unlockDevice();

  SerialPort* port_;
  QString device_;
  int threshold_ = 0;
  bool notified_ = false;  // `received` was sent for the bytes now buffered
  bool dropping_ = false;  // the device has gone; the close and `lost` are on their way
  bool closing_ = false;   // close is draining the output
  int deviceLock_ = -1;    // the device lock's descriptor while the port is ours (Unix)
};

// What a failed open means to the technician. The inputs are what the platform told:
// the port's error, errno of access(device, R_OK | W_OK) (0 when access is granted),
// the group that owns the device when group members may read and write it (else empty),
// who holds the port's lock when known (else empty), and the port's own error text.
PortOpenResult describeOpenFailure(std::string_view device, SerialPort::SerialPortError error, int accessErrno,
                                   std::string_view group, std::string_view holder, std::string_view detail);

}  // namespace pemaro
