#include "pty_radio.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>

namespace pemaro::sim {
namespace {

using Clock = std::chrono::steady_clock;

// 10 bits a byte at 9600 baud.
constexpr std::chrono::microseconds kByteTime{1042};
// No slave fd open: the master cannot wait for the next open, only look again. It looks often
// for a while after a close, when the tool is likely to reopen for its next transfer (a late
// look would count against the tool's transfer time), then settles to a slower pace.
constexpr std::chrono::microseconds kSoonRetry{100};
constexpr int kSoonRetries = 1000;  // 100 ms
constexpr std::chrono::milliseconds kClosedRetry{10};

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for the fds or until the given time. Byte times are about a millisecond, so the wait
// must not round up to whole milliseconds where the platform allows better.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point until) {
  const auto left = std::max(Clock::duration::zero(), until - Clock::now());
#if defined(__linux__)
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  return ::ppoll(fds, count, &timeout, nullptr);
#else
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  return ::poll(fds, count, static_cast<int>((us + 999) / 1000));
#endif
}

}  // namespace

PtyRadio::PtyRadio(SimConfig config, PacketObserver observer)
    : radio_(std::move(config)), observer_(std::move(observer)) {
  Open();
}

PtyRadio::~PtyRadio() { Stop(); }

void PtyRadio::Open() {
  int fds[2];
  if (::pipe(fds) != 0) ThrowErrno("pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    const int e = errno;
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
    throw std::system_error(e, std::generic_category(), "posix_openpt");
  }
  auto fail = [this](const char* what) {
    const int e = errno;
    CloseFd(master_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
    throw std::system_error(e, std::generic_category(), what);
  };
  if (::grantpt(master_) != 0) fail("grantpt");
  if (::unlockpt(master_) != 0) fail("unlockpt");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  termios raw{};
  if (::tcgetattr(master_, &raw) != 0) fail("tcgetattr");
  ::cfmakeraw(&raw);
  if (::tcsetattr(master_, TCSANOW, &raw) != 0) fail("tcsetattr");

  std::array<char, 128> name{};
  if (::ptsname_r(master_, name.data(), name.size()) != 0) fail("ptsname_r");

  // Start the slave raw as well, so that nothing it receives is echoed back by its line
  // discipline before the tool has set its own mode; the tool's serial port sets raw anyway.
  const int slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open slave");
  termios slaveMode{};
  if (::tcgetattr(slave, &slaveMode) == 0) {
    ::cfmakeraw(&slaveMode);
    ::cfsetispeed(&slaveMode, B9600);
    ::cfsetospeed(&slaveMode, B9600);
    ::tcsetattr(slave, TCSANOW, &slaveMode);
  }
  ::close(slave);

  {
    std::lock_guard lock(mutex_);
    path_ = name.data();
    stopping_ = false;
    hungUp_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void PtyRadio::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wakeWrite_ >= 0) {
    const std::uint8_t b = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  CloseFd(master_);
  CloseFd(heldSlave_);
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
  changed_.notify_all();
}

void PtyRadio::Restart() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    radio_.Reconnect();
  }
  Open();
}

std::string PtyRadio::DevicePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool PtyRadio::HungUp() const {
  std::lock_guard lock(mutex_);
  return hungUp_;
}

std::vector<std::vector<std::uint8_t>> PtyRadio::Received() const {
  std::lock_guard lock(mutex_);
  return radio_.Received();
}

std::vector<std::uint8_t> PtyRadio::ReceivedBytes() const {
  std::lock_guard lock(mutex_);
  return radio_.ReceivedBytes();
}

void PtyRadio::ClearReceived() {
  std::lock_guard lock(mutex_);
  radio_.ClearReceived();
}

RadioImage PtyRadio::Memory() const {
  std::lock_guard lock(mutex_);
  return radio_.Memory();
}

void PtyRadio::SetBandBlock(const BandBlock& block) {
  std::lock_guard lock(mutex_);
  radio_.SetBandBlock(block);
}

SimRadio PtyRadio::SwapRadio(std::optional<SimConfig> next) {
  std::lock_guard lock(mutex_);
  if (!next) {
    next = SimConfig{};
    next->silent = true;
    next->echo = radio_.Config().echo;
    next->serviceModeWord = radio_.Config().serviceModeWord;
  }
  SimRadio taken = std::move(radio_);
  radio_ = SimRadio(std::move(*next));
  changed_.notify_all();
  return taken;
}

bool PtyRadio::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return radio_.Received().size() >= count || hungUp_ || stopping_; });
  return radio_.Received().size() >= count;
}

PtyRadio::LineEvents PtyRadio::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool PtyRadio::WaitFor(const std::function<bool(const LineEvents&)>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done(events_) || hungUp_ || stopping_; });
  return done(events_);
}

void PtyRadio::Run() {
#if defined(__linux__)
  // A sleeping thread wakes up to 50 us after its time by default, and every reply byte waits
  // for its time: the line would add that to each exchange on top of the wire.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  SimConfig config;
  {
    std::lock_guard lock(mutex_);
    config = radio_.Config();
  }
  const auto byteTime = config.pacing ? kByteTime : std::chrono::microseconds{0};
  const auto delay = std::chrono::milliseconds(config.replyDelayMs);
  const auto splitGap = std::chrono::milliseconds(config.splitGapMs);
  const auto quiet = std::chrono::milliseconds(config.quietResyncMs);
  const auto hangUpGrace = std::chrono::milliseconds(config.hangUpGraceMs);

  // Echo and replies in wire order, each with the time its last bit has crossed the line.
  std::deque<std::pair<std::uint8_t, Clock::time_point>> out;
  // The cable ties the tool's transmit line to its receive line, so the tool's bytes and the
  // radio's replies share one wire and take a byte time each, one after the other.
  Clock::time_point wireFree{};
  Clock::time_point lastInput{};
  bool session = false;  // a slave fd is open and has sent something
  std::optional<Clock::time_point> cutAt;

  auto sessionClosed = [&] {
    if (session) {
      out.clear();
      wireFree = {};
      std::lock_guard lock(mutex_);
      radio_.DropPartial();
      ++events_.sessionsEnded;
      changed_.notify_all();
    }
    session = false;
  };
  int closedLooks = 0;  // since the last input
  auto sleepWhileClosed = [&] {
    pollfd w{wakeRead_, POLLIN, 0};
    const bool soon = closedLooks++ < kSoonRetries;
    PollUntil(&w, 1, Clock::now() + (soon ? Clock::duration(kSoonRetry) : Clock::duration(kClosedRetry)));
  };
  // Writes as much as the pty takes; false when the slave side is gone.
  auto writeSome = [&](const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    const ssize_t n = ::write(master_, data, size);
    if (n >= 0) {
      written = static_cast<std::size_t>(n);
      return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  };
  // Puts a byte on the wire no earlier than `earliest` and after everything before it.
  auto onWire = [&](Clock::time_point earliest) {
    wireFree = std::max(earliest, wireFree) + byteTime;
    return wireFree;
  };

  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto now = Clock::now();

    // Output that is due.
    bool lineGone = false;
    bool outBlocked = false;  // due bytes the pty would not take yet
    if (session && !out.empty() && out.front().second <= now) {
      std::vector<std::uint8_t> due;
      for (const auto& [byte, when] : out) {
        if (when > now) break;
        due.push_back(byte);
      }
      std::size_t written = 0;
      if (!writeSome(due.data(), due.size(), written)) lineGone = true;
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
      outBlocked = written < due.size();
    }
    if (lineGone) {
      sessionClosed();
      continue;
    }

    bool radioGone = false;
    bool partial = false;
    {
      std::lock_guard lock(mutex_);
      radioGone = radio_.HungUp();
      partial = radio_.HasPartial();
      if (partial && session && now - lastInput >= quiet) {
        radio_.DropPartial();
        partial = false;
        ++events_.partialsDropped;
        changed_.notify_all();
      }
    }
    if (radioGone && out.empty()) {
      if (!cutAt) cutAt = now + hangUpGrace;
      if (now >= *cutAt) {
        std::lock_guard lock(mutex_);
        // A slave fd of our own keeps the line's number taken after the cut, so no other pty
        // (another test's radio) can appear under the same name while the tool tries it again.
        heldSlave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        CloseFd(master_);
        hungUp_ = true;
        changed_.notify_all();
        return;
      }
    }

    // Sleep until input, the next due byte, the quiet limit or the cut.
    Clock::time_point wakeAt = now + std::chrono::seconds(1);
    if (!out.empty() && !outBlocked) wakeAt = std::min(wakeAt, out.front().second);
    if (partial) wakeAt = std::min(wakeAt, lastInput + quiet);
    if (cutAt) wakeAt = std::min(wakeAt, *cutAt);
    std::array<pollfd, 2> fds{
        {{master_, static_cast<short>(POLLIN | (outBlocked ? POLLOUT : 0)), 0}, {wakeRead_, POLLIN, 0}}};
    const int ready = PollUntil(fds.data(), fds.size(), wakeAt);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible left to do; Stop() still cleans up
    }
    if (fds[1].revents & POLLIN) {
      std::uint8_t drain[16];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (fds[0].revents & POLLIN) {
      std::array<std::uint8_t, 256> buffer{};
      const ssize_t n = ::read(master_, buffer.data(), buffer.size());
      if (n > 0) {
        session = true;
        closedLooks = 0;
        now = Clock::now();
        lastInput = now;
        for (ssize_t i = 0; i < n; ++i) {
          ByteResult r;
          std::vector<std::uint8_t> packet;
          {
            std::lock_guard lock(mutex_);
            const std::size_t before = radio_.Received().size();
            r = radio_.OnByte(buffer[static_cast<std::size_t>(i)]);
            if (radio_.Received().size() != before) {
              packet = radio_.Received().back();
              changed_.notify_all();
            }
          }
          if (!packet.empty() && observer_) observer_(packet);
          // The pty hands over at once what a real line brings a byte time apart: the byte has
          // arrived, and its echo is back, only once the wire has carried it.
          const Clock::time_point arrived = onWire(now);
          if (r.echo) out.emplace_back(*r.echo, arrived);
          for (std::size_t k = 0; k < r.reply.size(); ++k) {
            Clock::time_point earliest = arrived + delay;
            if (k > 0 && config.splitBytes > 0 && k % static_cast<std::size_t>(config.splitBytes) == 0)
              earliest = wireFree + splitGap;
            out.emplace_back(r.reply[k], onWire(earliest));
          }
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // EIO (or EOF): no slave fd is open any more.
      sessionClosed();
      sleepWhileClosed();
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      sessionClosed();
      sleepWhileClosed();
    }
  }
}

}  // namespace pemaro::sim
