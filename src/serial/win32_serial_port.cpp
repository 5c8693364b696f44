#include "win32_serial_port.h"

#include <QWinEventNotifier>
#include <string>

#include <windows.h>

namespace pemaro {

namespace {

constexpr DWORD kReadChunk = 256;
// A reply's bytes follow one another at 9600 baud; a gap of this long ends a read.
constexpr DWORD kReadIntervalMs = 2;

QString systemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString result = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                              : QStringLiteral("system error %1").arg(code);
  if (text != nullptr) LocalFree(text);
  return result;
}

// Errors after which the device is gone (an adapter pulled, a driver that gave up).
bool deviceGone(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY: return true;
    default: return false;
  }
}

enum class Done { NotYet, Finished, Cancelled, Failed };

// Where the overlapped operation behind `event` stands, once its event is set. It is over unless
// NotYet; then `busy` is cleared and the event reset: a manual-reset event left set would wake
// the notifier again and again. Finished gives the byte count, Failed the system's error code.
Done complete(HANDLE handle, OVERLAPPED& operation, HANDLE event, bool& busy, DWORD& count, DWORD& code) {
  if (busy) {
    if (GetOverlappedResult(handle, &operation, &count, FALSE) == 0) {
      code = GetLastError();
      if (code == ERROR_IO_INCOMPLETE) return Done::NotYet;
    }
  }
  ResetEvent(event);
  if (!busy) return Done::Cancelled;  // nothing was under way: a wake-up left over
  busy = false;
  if (code == 0) return Done::Finished;
  return code == ERROR_OPERATION_ABORTED ? Done::Cancelled : Done::Failed;  // clear() or close() cancels
}

}  // namespace

struct Win32SerialPort::Io {
  OVERLAPPED read{};
  OVERLAPPED write{};
  HANDLE readEvent = nullptr;   // manual reset: set when the pending read completes
  HANDLE writeEvent = nullptr;  // ... the pending write
  QWinEventNotifier* readNotifier = nullptr;
  QWinEventNotifier* writeNotifier = nullptr;
  char chunk[kReadChunk];
  bool reading = false;
  bool writing = false;
};

Win32SerialPort::Win32SerialPort(QObject* parent) : QObject(parent) {}

Win32SerialPort::~Win32SerialPort() { close(); }

bool Win32SerialPort::isOpen() const { return handle_ != nullptr; }

bool Win32SerialPort::open(QIODevice::OpenMode /*mode*/) {
  if (isOpen()) {
    setError(OpenError, QStringLiteral("already open"));
    return false;
  }
  // COM10 and above exist only under the device namespace; the prefix is right for all.
  QString path = portName_;
  if (!path.startsWith(QStringLiteral("\\\\.\\"))) path.prepend(QStringLiteral("\\\\.\\"));
  const std::wstring wide = path.toStdWString();
  HANDLE h =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      setError(DeviceNotFoundError, systemText(code));
    } else if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
      // A COM port opens for one program at a time: access denied means another holds it.
      setError(PermissionError, systemText(code));
    } else {
      setError(OpenError, systemText(code));
    }
    return false;
  }

  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(h, &dcb)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    setError(OpenError, QStringLiteral("not a serial port (%1)").arg(systemText(code)));
    return false;
  }
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // As a serial device opens on Linux: both modem lines on, which some cables draw power from.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;  // no total time-out: a read waits for its first byte
  if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    setError(OpenError, systemText(code));
    return false;
  }
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

  handle_ = h;
  io_ = new Io;
  io_->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io_->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io_->readNotifier = new QWinEventNotifier(io_->readEvent, this);
  io_->writeNotifier = new QWinEventNotifier(io_->writeEvent, this);
  connect(io_->readNotifier, &QWinEventNotifier::activated, this, &Win32SerialPort::onReadDone);
  connect(io_->writeNotifier, &QWinEventNotifier::activated, this, &Win32SerialPort::onWriteDone);
  buffer_.clear();
  pending_.clear();
  queued_.clear();
  clearError();
  startRead();
  return isOpen();
}

void Win32SerialPort::close() {
  if (!isOpen()) return;
  HANDLE h = handle_;
  CancelIoEx(h, nullptr);
  DWORD done = 0;
  // The buffers and structures must outlive the driver's use of them.
  if (io_->reading) GetOverlappedResult(h, &io_->read, &done, TRUE);
  if (io_->writing) GetOverlappedResult(h, &io_->write, &done, TRUE);
  delete io_->readNotifier;
  delete io_->writeNotifier;
  CloseHandle(io_->readEvent);
  CloseHandle(io_->writeEvent);
  delete io_;
  io_ = nullptr;
  CloseHandle(h);
  handle_ = nullptr;
  buffer_.clear();
  pending_.clear();
  queued_.clear();
}

QByteArray Win32SerialPort::readAll() {
  QByteArray bytes;
  bytes.swap(buffer_);
  return bytes;
}

qint64 Win32SerialPort::write(const char* data, qint64 size) {
  if (!isOpen()) {
    setError(NotOpenError, QStringLiteral("the port is not open"));
    return -1;
  }
  queued_.append(data, static_cast<qsizetype>(size));
  if (!io_->writing && !startWrite()) return -1;
  return size;
}

bool Win32SerialPort::flush() {
  if (!isOpen()) return false;
  if (!io_->writing) startWrite();
  return true;
}

bool Win32SerialPort::waitForBytesWritten(int msecs) {
  if (!isOpen()) return false;
  if (!io_->writing) startWrite();
  if (!io_->writing) return false;
  if (WaitForSingleObject(io_->writeEvent, static_cast<DWORD>(msecs < 0 ? 0 : msecs)) != WAIT_OBJECT_0) return false;
  onWriteDone();
  return true;
}

bool Win32SerialPort::clear(Directions directions) {
  if (!isOpen()) return false;
  DWORD done = 0;
  if (directions & Output) {
    queued_.clear();
    if (io_->writing) {
      CancelIoEx(handle_, &io_->write);
      GetOverlappedResult(handle_, &io_->write, &done, TRUE);
      io_->writing = false;
      pending_.clear();
      ResetEvent(io_->writeEvent);
    }
    PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
  }
  if (directions & Input) {
    // The read under way may already hold bytes: they go with the rest.
    if (io_->reading) {
      CancelIoEx(handle_, &io_->read);
      GetOverlappedResult(handle_, &io_->read, &done, TRUE);
      io_->reading = false;
    }
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
    buffer_.clear();
    startRead();
  }
  return true;
}

void Win32SerialPort::startRead() {
  if (!isOpen() || io_->reading) return;
  ResetEvent(io_->readEvent);
  io_->read = OVERLAPPED{};
  io_->read.hEvent = io_->readEvent;
  // Completed at once or pending, the event is set when it is done; onReadDone takes it there.
  if (!ReadFile(handle_, io_->chunk, kReadChunk, nullptr, &io_->read) && GetLastError() != ERROR_IO_PENDING) {
    fail(ResourceError, GetLastError());
    return;
  }
  io_->reading = true;
}

void Win32SerialPort::onReadDone() {
  if (!isOpen()) return;
  DWORD got = 0;
  DWORD code = 0;
  switch (complete(handle_, io_->read, io_->readEvent, io_->reading, got, code)) {
    case Done::NotYet:
    case Done::Cancelled: return;
    case Done::Failed: fail(deviceGone(code) ? ResourceError : ReadError, code); return;
    case Done::Finished: break;
  }
  buffer_.append(io_->chunk, static_cast<qsizetype>(got));
  // A backstop, as QSerialPort's read buffer size is: the oldest bytes go first.
  if (readBufferBound_ > 0 && buffer_.size() > readBufferBound_) buffer_.remove(0, buffer_.size() - readBufferBound_);
  startRead();
  if (got > 0) emit readyRead();
}

bool Win32SerialPort::startWrite() {
  if (!isOpen()) return false;
  if (io_->writing || queued_.isEmpty()) return true;
  pending_.swap(queued_);
  queued_.clear();
  ResetEvent(io_->writeEvent);
  io_->write = OVERLAPPED{};
  io_->write.hEvent = io_->writeEvent;
  if (!WriteFile(handle_, pending_.constData(), static_cast<DWORD>(pending_.size()), nullptr, &io_->write) &&
      GetLastError() != ERROR_IO_PENDING) {
    const DWORD code = GetLastError();
    pending_.clear();
    fail(deviceGone(code) ? ResourceError : WriteError, code);
    return false;
  }
  io_->writing = true;
  return true;
}

void Win32SerialPort::onWriteDone() {
  if (!isOpen()) return;
  DWORD done = 0;
  DWORD code = 0;
  const Done how = complete(handle_, io_->write, io_->writeEvent, io_->writing, done, code);
  if (how != Done::NotYet && how != Done::Finished) pending_.clear();
  if (how == Done::Failed) fail(deviceGone(code) ? ResourceError : WriteError, code);
  if (how != Done::Finished) return;
  // Without a write time-out a write completes whole; a short one keeps its rest first in line.
  if (static_cast<qsizetype>(done) < pending_.size()) queued_.prepend(pending_.mid(static_cast<qsizetype>(done)));
  pending_.clear();
  startWrite();
}

void Win32SerialPort::setError(SerialPortError error, const QString& text) {
  error_ = error;
  errorString_ = text;
}

void Win32SerialPort::fail(SerialPortError error, unsigned long code) {
  setError(error, systemText(code));
  emit errorOccurred(error);
}

}  // namespace pemaro
