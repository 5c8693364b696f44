// The serial port on Windows, over the Win32 calls themselves: the part of QSerialPort's
// interface the serial link uses, so that the link is the same code on every platform.
//
// Reading keeps one overlapped ReadFile pending at all times. With only a short interval
// time-out set (no total time-out), it waits for the first byte for as long as it takes and
// completes once the line has been quiet for a moment behind the last one, which is how a
// reply arrives. Writing is an overlapped WriteFile. The wait for both is an event the Qt event
// loop watches (QWinEventNotifier), so nothing blocks the thread the port lives on. Closing
// cancels what is pending (CancelIoEx) and waits for the cancellation to land before the
// handle and the buffers go.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

namespace pemaro {

class Win32SerialPort : public QObject {
  Q_OBJECT
 public:
  // The names and values the link uses from QSerialPort.
  enum SerialPortError {
    NoError,
    DeviceNotFoundError,
    PermissionError,
    OpenError,
    WriteError,
    ReadError,
    ResourceError,
    UnsupportedOperationError,
    UnknownError,
    TimeoutError,
    NotOpenError
  };
  Q_ENUM(SerialPortError)
  enum BaudRate { Baud9600 = 9600 };
  enum DataBits { Data8 = 8 };
  enum Parity { NoParity = 0 };
  enum StopBits { OneStop = 1 };
  enum FlowControl { NoFlowControl = 0 };
  enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };
  Q_DECLARE_FLAGS(Directions, Direction)

  explicit Win32SerialPort(QObject* parent = nullptr);
  ~Win32SerialPort() override;

  // 9600 8N1 without flow control is the only setting the link asks for, and the only one made.
  void setPortName(const QString& name) { portName_ = name; }
  QString portName() const { return portName_; }
  bool setBaudRate(BaudRate) { return true; }
  bool setDataBits(DataBits) { return true; }
  bool setParity(Parity) { return true; }
  bool setStopBits(StopBits) { return true; }
  bool setFlowControl(FlowControl) { return true; }
  void setReadBufferSize(qint64 size) { readBufferBound_ = size; }

  bool open(QIODevice::OpenMode mode);
  bool isOpen() const;
  void close();

  qint64 bytesAvailable() const { return buffer_.size(); }
  QByteArray readAll();
  qint64 write(const char* data, qint64 size);
  qint64 bytesToWrite() const { return pending_.size() + queued_.size(); }
  // Hands what is queued to the driver; does not wait.
  bool flush();
  // Waits up to `msecs` for the write under way to complete.
  bool waitForBytesWritten(int msecs);
  // Drops what was received (or what waits to go out), the driver's buffers included.
  bool clear(Directions directions = AllDirections);

  SerialPortError error() const { return error_; }
  QString errorString() const { return errorString_; }
  void clearError() { setError(NoError, {}); }
  void* handle() const { return handle_; }

 signals:
  void readyRead();
  void errorOccurred(pemaro::Win32SerialPort::SerialPortError error);

 private:
  struct Io;  // the overlapped structures and their events
  void startRead();
  void onReadDone();
  bool startWrite();  // false: the driver refused it (the error is raised)
  void onWriteDone();
  void setError(SerialPortError error, const QString& text);
  void fail(SerialPortError error, unsigned long code);

  QString portName_;
  void* handle_ = nullptr;  // INVALID_HANDLE_VALUE is kept out: nullptr means closed
  Io* io_ = nullptr;
  QByteArray buffer_;   // received, not read yet
  QByteArray pending_;  // handed to WriteFile, not complete yet
  QByteArray queued_;   // written by the caller while a write was under way
  qint64 readBufferBound_ = 0;
  SerialPortError error_ = NoError;
  QString errorString_;
};

}  // namespace pemaro

Q_DECLARE_OPERATORS_FOR_FLAGS(pemaro::Win32SerialPort::Directions)
