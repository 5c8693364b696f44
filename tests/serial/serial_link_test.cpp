#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "serial_link.h"

namespace pemaro {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kArrives = 2000;  // ms; bytes on a pseudo-terminal arrive long before this
constexpr int kQuiet = 200;     // ms of event loop in which a notification that should not come would

// A pseudo-terminal: the test plays the radio on the master, SerialLink opens the slave.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  QString slave() const { return QString::fromStdString(slave_); }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the link has sent so far.
  Bytes Take() {
    Bytes out;
    std::uint8_t chunk[256];
    ssize_t n = 0;
    while ((n = ::read(master_, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    return out;
  }
  // Runs the event loop until `count` bytes have come from the link (or time is up).
  Bytes TakeAtLeast(std::size_t count) {
    Bytes out;
    const bool arrived = QTest::qWaitFor(
        [&] {
          const Bytes more = Take();
          out.insert(out.end(), more.begin(), more.end());
          return out.size() >= count;
        },
        kArrives);
    EXPECT_TRUE(arrived) << out.size() << " of " << count << " bytes";
    return out;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

Bytes Count(std::uint8_t from, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

class SerialLinkOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    const PortOpenResult r = link_.open(pty_.slave());
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_TRUE(r.reason.empty());
  }
  Pty pty_;
  SerialLink link_;
};

TEST_F(SerialLinkOverPty, ThresholdNotifiesOnceWhenReachedAndReadAllTakesEverything) {
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(8);
  pty_.Send(Count(0, 7));
  EXPECT_FALSE(received.wait(kQuiet)) << "7 of 8 bytes must not notify";

  pty_.Send(Count(7, 1));
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(received.count(), 1);

  // No readAll yet: more bytes bring no second notification.
  pty_.Send(Count(8, 9));
  EXPECT_FALSE(received.wait(kQuiet));
  EXPECT_EQ(link_.readAll(), Count(0, 17));  // bytes beyond the threshold come too, in order
  EXPECT_TRUE(link_.readAll().empty());

  // After readAll the next notification needs 8 new bytes.
  pty_.Send(Count(20, 7));
  EXPECT_FALSE(received.wait(kQuiet));
  pty_.Send(Count(27, 3));
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(received.count(), 2);
  EXPECT_EQ(link_.readAll(), Count(20, 10));
}

TEST_F(SerialLinkOverPty, AllByteValuesPassUntranslated) {
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(256);
  const Bytes all = Count(0, 256);  // CR, LF, XON/XOFF, 0xFF: raw binary both ways
  pty_.Send(all);
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(link_.readAll(), all);
  link_.write(all);
  EXPECT_EQ(pty_.TakeAtLeast(all.size()), all);
}

// Bytes the link has taken from the driver into its own buffer (or dropped there): the port
// announced them and the driver holds none.
bool TakenFromTheDriver(QSerialPort& port, const QSignalSpy& readyRead) {
  int queued = 0;
  return !readyRead.isEmpty() && ::ioctl(static_cast<int>(port.handle()), FIONREAD, &queued) == 0 && queued == 0;
}

struct IntakeRow {
  const char* name;
  int threshold;  // armed while the stray bytes arrive
  bool kept;      // the stray bytes are still there for the next readAll
};

void PrintTo(const IntakeRow& row, std::ostream* os) { *os << row.name; }

class Intake : public SerialLinkOverPty, public ::testing::WithParamInterface<IntakeRow> {};

// Bytes nobody awaits are dropped as they come, so that a line that keeps sending cannot fill
// memory or pass for the next reply; an armed threshold keeps them, unannounced below it.
TEST_P(Intake, StrayBytesAreDroppedOnlyWhileNoReplyIsAwaited) {
  const IntakeRow& row = GetParam();
  auto* port = link_.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  QSignalSpy readyRead(port, &QSerialPort::readyRead);
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(row.threshold);
  pty_.Send(Count(0xF0, 24));
  ASSERT_TRUE(QTest::qWaitFor([&] { return TakenFromTheDriver(*port, readyRead); }, kArrives));
  EXPECT_EQ(received.count(), 0);

  // The reply that follows is all an armed read then sees, unless the stray bytes were kept.
  link_.setReceiveThreshold(2);
  pty_.Send(Bytes{0x06, 0x06});
  Bytes expected = row.kept ? Count(0xF0, 24) : Bytes{};
  expected.insert(expected.end(), {0x06, 0x06});
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return port->bytesAvailable() >= static_cast<qint64>(expected.size()); }, kArrives));
  EXPECT_TRUE(received.count() == 1 || received.wait(kArrives));
  EXPECT_EQ(link_.readAll(), expected);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, Intake,
                         ::testing::Values(IntakeRow{"ZeroDrops", 0, false}, IntakeRow{"ArmedKeeps", 100, true}),
                         ::testing::PrintToStringParamName());

struct DropRow {
  const char* name;
  bool intoTheLinksBuffer;  // taken from the driver before dropInput, else still in the driver's queue
};

void PrintTo(const DropRow& row, std::ostream* os) { *os << row.name; }

class DropInput : public SerialLinkOverPty, public ::testing::WithParamInterface<DropRow> {};

TEST_P(DropInput, DropsEveryByteReceivedSoFarWhereverItWaits) {
  auto* port = link_.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  QSignalSpy readyRead(port, &QSerialPort::readyRead);
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(100);  // kept, not announced
  pty_.Send(Count(0xF0, 5));
  if (GetParam().intoTheLinksBuffer) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return TakenFromTheDriver(*port, readyRead) && port->bytesAvailable() == 5; }, kArrives));
  } else {
    // No turn of the event loop: the bytes stay with the driver.
    int queued = 0;
    for (int i = 0; i < 2000 && queued < 5; ++i) {
      if (::ioctl(static_cast<int>(port->handle()), FIONREAD, &queued) != 0) break;
      if (queued < 5) ::usleep(1000);
    }
    ASSERT_EQ(queued, 5);
  }

  link_.dropInput();

  EXPECT_TRUE(link_.readAll().empty());
  link_.setReceiveThreshold(1);
  pty_.Send(Bytes{0x06});
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(link_.readAll(), Bytes{0x06});
}

INSTANTIATE_TEST_SUITE_P(Buffers, DropInput,
                         ::testing::Values(DropRow{"InTheLinksBuffer", true}, DropRow{"InTheDriversQueue", false}),
                         ::testing::PrintToStringParamName());

TEST_F(SerialLinkOverPty, ArmingWithEnoughBufferedNotifiesFromTheEventLoop) {
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(10);
  pty_.Send(Count(1, 5));
  EXPECT_FALSE(received.wait(kQuiet));  // 5 of 10: buffered only
  link_.setReceiveThreshold(2);
  EXPECT_EQ(received.count(), 0) << "never from inside the caller";
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(received.count(), 1);
  EXPECT_EQ(link_.readAll(), Count(1, 5));
}

TEST_F(SerialLinkOverPty, WritesArriveWholeAndInOrder) {
  link_.write(Bytes{0x02, 'E', 'S', 'T', 'R', 'A', 'L'});
  link_.write(Bytes{0x4D, 0x02});
  link_.write(Bytes{0x06});
  EXPECT_EQ(pty_.TakeAtLeast(10), (Bytes{0x02, 'E', 'S', 'T', 'R', 'A', 'L', 0x4D, 0x02, 0x06}));
}

TEST_F(SerialLinkOverPty, CloseSendsTheLastPacketFirstAndFreesThePort) {
  link_.write(Bytes{0x57, 0x0F, 0x80, 0x03, 1, 2, 3});
  link_.write(Bytes{0x45});  // the end packet, closed at once without a turn of the event loop
  link_.close();
  EXPECT_FALSE(link_.isOpen());
  EXPECT_EQ(pty_.Take(), (Bytes{0x57, 0x0F, 0x80, 0x03, 1, 2, 3, 0x45}));

  SerialLink other;
  const PortOpenResult again = other.open(pty_.slave());
  EXPECT_TRUE(again.ok) << again.reason;
  other.close();
  EXPECT_TRUE(link_.open(pty_.slave()).ok);
}

TEST_F(SerialLinkOverPty, ReopenDropsBytesThatArrivedWhileClosed) {
  // A second descriptor keeps the terminal, and so its input queue, alive across the reopen.
  const int keeper = ::open(pty_.slave().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  link_.close();
  termios raw{};
  ASSERT_EQ(::tcgetattr(keeper, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(keeper, TCSANOW, &raw), 0);
  pty_.Send(Count(1, 3));
  int queued = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return ::ioctl(keeper, FIONREAD, &queued) == 0 && queued == 3; }, kArrives));
  ASSERT_TRUE(link_.open(pty_.slave()).ok);
  ::close(keeper);
  QSignalSpy received(&link_, &SerialLink::received);
  link_.setReceiveThreshold(1);
  pty_.Send(Bytes{0x06});
  ASSERT_TRUE(received.wait(kArrives));
  EXPECT_EQ(link_.readAll(), Bytes{0x06});
}

TEST_F(SerialLinkOverPty, PortHeldByAnotherLinkIsBusy) {
  SerialLink second;
  const PortOpenResult r = second.open(pty_.slave());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(second.isOpen());
  const std::string device = pty_.slave().toStdString();
  // The holder is named from the port's lock file: here, this very process.
  EXPECT_EQ(r.reason.rfind("busy: " + device + " is held by another program (", 0), 0u) << r.reason;
  EXPECT_NE(r.reason.find("process " + std::to_string(::getpid()) + ")"), std::string::npos) << r.reason;
  EXPECT_TRUE(link_.isOpen());  // the holder keeps working
}

TEST_F(SerialLinkOverPty, PortHeldByPlainQSerialPortIsBusyAndFreeAfterwards) {
  link_.close();
  {
    QSerialPort holder(pty_.slave());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    const PortOpenResult r = link_.open(pty_.slave());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason.rfind("busy: " + pty_.slave().toStdString(), 0), 0u) << r.reason;
  }
  EXPECT_TRUE(link_.open(pty_.slave()).ok);
}

TEST_F(SerialLinkOverPty, HangUpIsReportedOnceAndClosesTheLink) {
  QSignalSpy received(&link_, &SerialLink::received);
  QSignalSpy lost(&link_, &SerialLink::lost);
  link_.setReceiveThreshold(24);
  pty_.Send(Count(0, 5));  // half a reply, then the cable goes
  pty_.CloseMaster();
  ASSERT_TRUE(lost.wait(kArrives));
  EXPECT_FALSE(link_.isOpen());
  EXPECT_FALSE(lost.wait(kQuiet)) << "a burst of errors is reported once";
  EXPECT_EQ(lost.count(), 1);
  EXPECT_EQ(received.count(), 0);
  const QString reason = lost.at(0).at(0).toString();
  EXPECT_TRUE(reason.startsWith(QStringLiteral("connection lost: ") + pty_.slave())) << reason.toStdString();

  // Everything after the loss is harmless.
  link_.write(Bytes{0x45});
  EXPECT_TRUE(link_.readAll().empty());
  link_.close();
  EXPECT_FALSE(link_.isOpen());
}

// A pulled USB adapter fails every read and write that follows; a pseudo-terminal fails once.
// The storm is replayed on the link's own port object.
TEST_F(SerialLinkOverPty, BurstOfDeviceErrorsIsOneLossAndOtherErrorsAreIgnored) {
  auto* port = link_.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  QSignalSpy lost(&link_, &SerialLink::lost);
  for (const auto error :
       {QSerialPort::TimeoutError, QSerialPort::UnsupportedOperationError, QSerialPort::UnknownError}) {
    emit port->errorOccurred(error);
  }
  EXPECT_FALSE(lost.wait(kQuiet));
  EXPECT_TRUE(link_.isOpen());

  for (const auto error : {QSerialPort::ResourceError, QSerialPort::ReadError, QSerialPort::ResourceError}) {
    emit port->errorOccurred(error);
  }
  EXPECT_FALSE(link_.isOpen());
  ASSERT_TRUE(lost.wait(kArrives));
  EXPECT_FALSE(lost.wait(kQuiet));
  EXPECT_EQ(lost.count(), 1);
  EXPECT_FALSE(port->isOpen());
  EXPECT_TRUE(link_.open(pty_.slave()).ok) << "the port was released";
}

// A packet the driver would not take is the cable's fault, said at once rather than a second
// later as a radio that did not answer.
TEST_F(SerialLinkOverPty, AWriteTheDriverRefusesIsALossAtOnce) {
  auto* port = link_.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  QSignalSpy lost(&link_, &SerialLink::lost);
  emit port->errorOccurred(QSerialPort::WriteError);
  EXPECT_FALSE(link_.isOpen());
  ASSERT_TRUE(lost.wait(kArrives));
  EXPECT_EQ(lost.count(), 1);
  EXPECT_TRUE(lost.at(0).at(0).toString().startsWith(QStringLiteral("connection lost: ") + pty_.slave()));
}

TEST(SerialLinkOpen, AbsentDeviceIsATestableFailure) {
  SerialLink link;
  const PortOpenResult r = link.open(QStringLiteral("/dev/pemaro-no-such-tty"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "no such device: /dev/pemaro-no-such-tty");
  EXPECT_FALSE(link.isOpen());
  // A closed link ignores the rest of the interface.
  link.write(Bytes{1});
  link.setReceiveThreshold(1);
  EXPECT_TRUE(link.readAll().empty());
  link.close();

  const PortOpenResult none = link.open(QString());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.reason, "no such device: (no device named)");
}

TEST(SerialLinkOpen, NotASerialPortFailsWithAReason) {
  SerialLink link;
  const PortOpenResult r = link.open(QStringLiteral("/dev/null"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason.rfind("cannot open /dev/null", 0), 0u) << r.reason;
  EXPECT_FALSE(link.isOpen());
}

// Root ignores file modes, so the denied open is made by a child that has dropped to nobody.
TEST(SerialLinkOpen, PermissionDeniedNamesTheGroupToJoin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string device = pty.slave().toStdString();
  const gid_t groupId = 20;  // dialout on Debian; its name is looked up, not assumed
  const struct group* entry = ::getgrgid(groupId);
  const std::string groupName = entry ? entry->gr_name : std::to_string(groupId);
  ASSERT_EQ(::chown(device.c_str(), 0, groupId), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    SerialLink link;
    const std::string reason = link.open(pty.slave()).reason;
    const ssize_t n = ::write(fds[1], reason.data(), reason.size());
    ::_exit(n == static_cast<ssize_t>(reason.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string reason;
  char chunk[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) reason.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reason, "permission denied: " + device + " belongs to group " + groupName + "; add the user to group " +
                        groupName + " (e.g. sudo usermod -aG " + groupName +
                        " $USER), then log out and in again: group membership takes effect after logging in again");
}

struct FailureRow {
  const char* name;
  QSerialPort::SerialPortError error;
  int accessErrno;
  const char* group;
  const char* holder;
  const char* reason;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class OpenFailureText : public ::testing::TestWithParam<FailureRow> {};

TEST_P(OpenFailureText, TellsTheTechnicianWhatToDo) {
  const FailureRow& row = GetParam();
  const PortOpenResult r =
      describeOpenFailure("/dev/ttyUSB0", row.error, row.accessErrno, row.group, row.holder, "Some Qt text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, row.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureText,
    ::testing::Values(
        FailureRow{"NotFound", QSerialPort::DeviceNotFoundError, ENOENT, "", "", "no such device: /dev/ttyUSB0"},
        FailureRow{"VanishedBeforeTheCheck", QSerialPort::PermissionError, ENOENT, "", "",
                   "no such device: /dev/ttyUSB0"},
        FailureRow{"DeniedWithGroup", QSerialPort::PermissionError, EACCES, "dialout", "",
                   "permission denied: /dev/ttyUSB0 belongs to group dialout; add the user to group dialout "
                   "(e.g. sudo usermod -aG dialout $USER), then log out and in again: group membership takes "
                   "effect after logging in again"},
        FailureRow{"DeniedNoUsableGroup", QSerialPort::PermissionError, EACCES, "", "",
                   "permission denied: /dev/ttyUSB0; ask the administrator for read and write access to it "
                   "(group membership takes effect after logging in again)"},
        FailureRow{"DeniedEperm", QSerialPort::PermissionError, EPERM, "uucp", "",
                   "permission denied: /dev/ttyUSB0 belongs to group uucp; add the user to group uucp "
                   "(e.g. sudo usermod -aG uucp $USER), then log out and in again: group membership takes "
                   "effect after logging in again"},
        FailureRow{"LockedOrExclusive", QSerialPort::PermissionError, 0, "", "",
                   "busy: /dev/ttyUSB0 is held by another program; close that program and try again"},
        FailureRow{"LockedWithHolder", QSerialPort::PermissionError, 0, "dialout", "minicom, process 4242",
                   "busy: /dev/ttyUSB0 is held by another program (minicom, process 4242); close that program "
                   "and try again"},
        FailureRow{"ReadOnlyFileSystem", QSerialPort::PermissionError, EROFS, "", "",
                   "cannot open /dev/ttyUSB0: Some Qt text"},
        FailureRow{"NotATty", QSerialPort::UnsupportedOperationError, 0, "", "",
                   "cannot open /dev/ttyUSB0: Some Qt text"},
        FailureRow{"Io", QSerialPort::ResourceError, 0, "", "", "cannot open /dev/ttyUSB0: Some Qt text"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace pemaro
