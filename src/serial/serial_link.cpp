#include "serial_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace pemaro {

namespace {

// Long enough for an 11-byte packet at 9600 baud many times over, short enough not to
// freeze the window when a driver never reports its output sent.
constexpr std::chrono::milliseconds kDrainBound{500};
constexpr qint64 kReadBufferBound = 4096;

std::string text(const QString& s) { return s.toStdString(); }

#if defined(Q_OS_UNIX)
// The path QSerialPort opens for a port name: a bare name is looked up under /dev.
QString systemPath(const QString& device) {
  return device.contains(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
}

int accessErrno(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  return ::access(p.constData(), R_OK | W_OK) == 0 ? 0 : errno;
}

// The group worth joining: the device's owning group, when that group may read and write it.
std::string grantingGroup(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::stat(p.constData(), &st) != 0) return {};
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  std::vector<char> buf(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::to_string(st.st_gid);
  }
  return found->gr_name;
}

// Who holds the port, from the UUCP-style lock file QSerialPort and most serial programs keep.
std::string lockHolder(const QString& portName) {
  static const char* const kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                          "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
  QString fileName = portName;
  fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
  for (const char* dir : kLockDirs) {
    const QString lockPath = QLatin1String(dir) + QStringLiteral("/LCK..") + fileName;
    if (!QFile::exists(lockPath)) continue;
    qint64 pid = 0;
    QString host;
    QString app;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &app)) continue;
    std::string holder = app.isEmpty() ? std::string("process ") : text(app) + ", process ";
    return holder + std::to_string(pid);
  }
  return {};
}

// The lock that keeps one device to one program, whatever name each opened it by: QSerialPort's
// lock file is named after the name given, so a link or a second node slips past it, and root
// passes the line's exclusive mode. This one is named after the device's numbers and held with
// flock, which nobody bypasses, root included, and which the system drops with the process. It is
// a file of its own rather than a flock on the port's descriptor because it must be held before
// the port opens: the open and the line settings already reach the other program's line.
constexpr char kDeviceLockDir[] = "/run/lock";

QByteArray deviceLockPath(const QString& device) {
  struct stat info {};
  if (::stat(QFile::encodeName(systemPath(device)).constData(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return QByteArray(kDeviceLockDir) + "/pemarosetband-dev-" + QByteArray::number(major(info.st_rdev)) + '-' +
         QByteArray::number(minor(info.st_rdev)) + ".lock";
}

// Opens the lock file without following a link, creating it where it is not there yet; an
// existing one of another user's opens read-only, which is all flock needs.
int openDeviceLock(const QByteArray& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
      fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// What the holder wrote into the lock: "pemarosetband-cli, process 1234".
std::string deviceLockHolder(int fd) {
  char buffer[256] = {};
  const ssize_t size = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (size <= 0) return {};
  std::string holder(buffer, static_cast<std::size_t>(size));
  holder.erase(std::find(holder.begin(), holder.end(), '\n'), holder.end());
  return holder;
}
#endif

}  // namespace

PortOpenResult describeOpenFailure(std::string_view device, SerialPort::SerialPortError error, int accessErrno,
                                   std::string_view group, std::string_view holder, std::string_view detail) {
  const std::string name = device.empty() ? std::string("(no device named)") : std::string(device);
  PortOpenResult result;
  const bool absent = device.empty() || error == SerialPort::DeviceNotFoundError ||
                      (error == SerialPort::PermissionError && accessErrno == ENOENT);
  if (absent) {
    result.kind = OpenFailureKind::Absent;
    result.reason = "no such device: " + name;
  } else if (error == SerialPort::PermissionError && (accessErrno == EACCES || accessErrno == EPERM)) {
    result.kind = OpenFailureKind::Permission;
    result.group = std::string(group);
    if (group.empty()) {
      result.reason = "permission denied: " + name +
                      "; ask the administrator for read and write access to it "
                      "(group membership takes effect after logging in again)";
    } else {
      const std::string g(group);
      result.reason = "permission denied: " + name + " belongs to group " + g + "; add the user to group " + g +
                      " (e.g. sudo usermod -aG " + g +
                      " $USER), then log out and in again: " + "group membership takes effect after logging in again";
    }
  } else if (error == SerialPort::PermissionError && accessErrno == 0) {
    // Access is granted, so the refusal is the lock or exclusive mode of a program using it.
    result.kind = OpenFailureKind::Busy;
    result.holder = std::string(holder);
    result.reason = "busy: " + name + " is held by another program";
    if (!holder.empty()) result.reason += " (" + std::string(holder) + ")";
    result.reason += "; close that program and try again";
  } else {
    result.kind = OpenFailureKind::Other;
    result.reason = "cannot open " + name;
    if (!detail.empty()) result.reason += ": " + std::string(detail);
  }
  return result;
}

SerialLink::SerialLink(QObject* parent) : QObject(parent), port_(new SerialPort(this)) {
  // A backstop for the intake: no reply is longer than a few dozen bytes.
  port_->setReadBufferSize(kReadBufferBound);
  connect(port_, &SerialPort::readyRead, this, &SerialLink::onReadyRead);
  connect(port_, &SerialPort::errorOccurred, this, &SerialLink::onError);
}

SerialLink::~SerialLink() {
  close();
  port_->disconnect(this);
}

PortOpenResult SerialLink::open(const QString& device) {
  if (port_->isOpen()) close();
  dropping_ = false;
  notified_ = false;
  device_ = device;
  if (device.isEmpty()) return describeOpenFailure({}, SerialPort::DeviceNotFoundError, 0, {}, {}, {});
#if defined(Q_OS_UNIX)
  std::string holder;
  if (std::string problem; !lockDevice(device, holder, problem)) {
    if (!problem.empty()) return describeOpenFailure(text(device), SerialPort::OpenError, 0, {}, {}, problem);
    return describeOpenFailure(text(device), SerialPort::PermissionError, 0, {}, holder, {});
  }
#endif

  port_->setPortName(device);
  port_->setBaudRate(SerialPort::Baud9600);
  port_->setDataBits(SerialPort::Data8);
  port_->setParity(SerialPort::NoParity);
  port_->setStopBits(SerialPort::OneStop);
  port_->setFlowControl(SerialPort::NoFlowControl);
  if (port_->open(QIODevice::ReadWrite)) {
    // Whatever the line carried before the port was ours belongs to nobody.
    port_->clear(SerialPort::AllDirections);
    return {true, {}, OpenFailureKind::None, {}, {}};
  }

  const SerialPort::SerialPortError error = port_->error();
  const std::string detail = text(port_->errorString());
  int accessError = 0;
  std::string group;
#if !defined(Q_OS_UNIX)
  std::string holder;
#else
  unlockDevice();
  const QString path = systemPath(device);
  accessError = accessErrno(path);
  if (accessError == EACCES || accessError == EPERM) group = grantingGroup(path);
  if (error == SerialPort::PermissionError && accessError == 0) holder = lockHolder(port_->portName());
#endif
  port_->clearError();
  PortOpenResult result = describeOpenFailure(text(device), error, accessError, group, holder, detail);
#if defined(Q_OS_UNIX)
  // A file or a device that is no terminal opens, and then refuses the line settings: the
  // system's "Inappropriate ioctl for device" would only puzzle whoever named it.
  if (result.kind == OpenFailureKind::Other) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      if (::isatty(fd) == 0) {
        result.kind = OpenFailureKind::NotATerminal;
        result.reason = "cannot open " + text(device) + ": not a serial device (no terminal); name the cable's device";
      }
      ::close(fd);
    }
  }
#endif
  return result;
}

bool SerialLink::isOpen() const { return port_->isOpen() && !dropping_; }

void SerialLink::close() {
  // The last packet (the end packet) must be on the wire before the port is released.
  drainOutput();
  if (port_->isOpen()) port_->close();
  port_->clearError();
  unlockDevice();
  dropping_ = false;
  notified_ = false;
}

void SerialLink::drainOutput() {
  if (port_->isOpen() && !dropping_) {
    // Draining may read input and raise readyRead; `closing_` keeps that from notifying.
    closing_ = true;
    QElapsedTimer clock;
    clock.start();
    while (port_->bytesToWrite() > 0 && clock.elapsed() < kDrainBound.count()) {
      const int left = static_cast<int>(kDrainBound.count() - clock.elapsed());
      if (!port_->waitForBytesWritten(std::max(left, 1))) break;
    }
#if defined(Q_OS_UNIX)
    // The driver's own queue, within the same bound: tcdrain could wait for ever on a driver
    // that never reports its output sent.
    int queued = 0;
    while (port_->isOpen() && port_->bytesToWrite() == 0 && clock.elapsed() < kDrainBound.count() &&
           ::ioctl(static_cast<int>(port_->handle()), TIOCOUTQ, &queued) == 0 && queued > 0) {
      ::usleep(1000);
    }
#else
    if (port_->isOpen()) port_->flush();
#endif
    closing_ = false;
  }
}

#if defined(Q_OS_UNIX)
bool SerialLink::lockDevice(const QString& device, std::string& holder, std::string& problem) {
  unlockDevice();
  const QByteArray path = deviceLockPath(device);
  // No character device (nothing there, a plain file): the open says what it is. No lock folder
  // (a system without /run/lock): the port's own locks are all there is, as before.
  if (path.isEmpty()) return true;
  const int fd = openDeviceLock(path);
  if (fd < 0 && errno == ENOENT) return true;
  // Anyone may add a name in the lock folder: a link or a folder planted where the lock belongs
  // must not turn it off. Such a lock is refused, and nothing opens the port.
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    problem = "its lock " + path.toStdString() + " cannot be taken (" +
              (fd >= 0 || error == ELOOP ? std::string("it is no regular file") : std::string(std::strerror(error))) +
              "); remove it if no program is using the device";
    return false;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    holder = deviceLockHolder(fd);
    ::close(fd);
    return false;
  }
  // Who holds it, for the next one to be told; a lock of another user's keeps its old words.
  const QByteArray who = QFile::encodeName(QCoreApplication::applicationName()) + ", process " +
                         QByteArray::number(QCoreApplication::applicationPid()) + '\n';
  if (::ftruncate(fd, 0) == 0) {
    // Should it fail, only the holder's name is lost; the lock stands.
    const ssize_t written = ::pwrite(fd, who.constData(), static_cast<std::size_t>(who.size()), 0);
    static_cast<void>(written);
  }
  deviceLock_ = fd;
  return true;
}

void SerialLink::unlockDevice() {
  if (deviceLock_ < 0) return;
  // Closing the last descriptor drops the flock; the file stays for the next one.
  ::close(deviceLock_);
  deviceLock_ = -1;
}
#else
void SerialLink::unlockDevice() {}
#endif

void SerialLink::write(std::span<const std::uint8_t> packet) {
  if (!isOpen() || packet.empty()) return;
  if (port_->write(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size())) < 0) {
    dropPort(QStringLiteral("connection lost: %1 (%2)").arg(device_, port_->errorString()));
    return;
  }
  // QSerialPort only buffers here and writes at the next turn of the event loop; the first
  // packet of a transfer would then wait until the dialog is on screen, every later one for
  // the rest of its handler. Handing it to the driver now costs nothing: flush() does not block.
  port_->flush();
}

void SerialLink::dropInput() {
  if (port_->isOpen()) port_->clear(SerialPort::Input);
  notified_ = false;
}

void SerialLink::setReceiveThreshold(int bytes) {
  threshold_ = std::max(bytes, 0);
  notified_ = false;
  // Arming with enough bytes already buffered still notifies, but from the event loop,
  // never from inside the caller's own handler.
  if (threshold_ > 0 && port_->bytesAvailable() >= threshold_) {
    QMetaObject::invokeMethod(this, &SerialLink::checkThreshold, Qt::QueuedConnection);
  }
}

std::vector<std::uint8_t> SerialLink::readAll() {
  notified_ = false;
  if (!port_->isOpen()) return {};
  const QByteArray bytes = port_->readAll();
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size()};
}

void SerialLink::onReadyRead() {
  // Nobody awaits a reply: a line that keeps sending must not fill memory.
  if (threshold_ == 0 && !closing_ && !dropping_ && port_->isOpen()) {
    port_->readAll();
    return;
  }
  checkThreshold();
}

void SerialLink::checkThreshold() {
  if (closing_ || dropping_ || notified_ || threshold_ <= 0 || !port_->isOpen()) return;
  if (port_->bytesAvailable() < threshold_) return;
  notified_ = true;
  emit received();
}

void SerialLink::onError(SerialPort::SerialPortError error) {
  // Line errors, break and the like are not the caller's business. A device that has
  // gone (unplugged adapter, hung-up line) fails every read from then on; a packet the driver
  // would not take never reaches the radio, and waiting for its answer would only end in a
  // time-out a second later.
  if (error != SerialPort::ResourceError && error != SerialPort::ReadError && error != SerialPort::WriteError) {
    return;
  }
  if (!port_->isOpen() || dropping_) return;  // the rest of a burst
  dropPort(QStringLiteral("connection lost: %1 (%2)").arg(device_, port_->errorString()));
}

void SerialLink::dropPort(const QString& reason) {
  dropping_ = true;
  // QSerialPort is still inside its own notification; close once it has returned.
  QMetaObject::invokeMethod(
      this,
      [this, reason] {
        if (!dropping_) return;  // closed or reopened meanwhile
        port_->close();
        port_->clearError();
        unlockDevice();
        dropping_ = false;
        notified_ = false;
        emit lost(reason);
      },
      Qt::QueuedConnection);
}

}  // namespace pemaro
