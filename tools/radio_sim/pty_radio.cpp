#include "pty_radio.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
constexpr std::chrono::milliseconds kClosedRetry{10};

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
  return static_cast<int>((us + 999) / 1000);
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

TuneImage PtyRadio::Memory() const {
  std::lock_guard lock(mutex_);
  return radio_.Memory();
}

void PtyRadio::SetBandBlock(const BandBlock& block) {
  std::lock_guard lock(mutex_);
  radio_.SetBandBlock(block);
}

bool PtyRadio::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout,
                    [&] { return radio_.Received().size() >= count || hungUp_ || stopping_; });
  return radio_.Received().size() >= count;
}

void PtyRadio::Run() {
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

  std::vector<std::uint8_t> echoOut;
  std::deque<std::pair<std::uint8_t, Clock::time_point>> replyOut;
  Clock::time_point lastInput{};
  bool session = false;  // a slave fd is open and has sent something
  std::optional<Clock::time_point> cutAt;

  auto sessionClosed = [&] {
    if (session) {
      echoOut.clear();
      replyOut.clear();
      std::lock_guard lock(mutex_);
      radio_.DropPartial();
    }
    session = false;
  };
  auto sleepOnWake = [&](std::chrono::milliseconds howLong) {
    pollfd w{wakeRead_, POLLIN, 0};
    ::poll(&w, 1, static_cast<int>(howLong.count()));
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

  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto now = Clock::now();

    // Output that is due.
    bool lineGone = false;
    if (session && !echoOut.empty()) {
      std::size_t written = 0;
      if (!writeSome(echoOut.data(), echoOut.size(), written)) lineGone = true;
      echoOut.erase(echoOut.begin(), echoOut.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (session && !lineGone && echoOut.empty() && !replyOut.empty()) {
      std::vector<std::uint8_t> due;
      for (const auto& [byte, when] : replyOut) {
        if (when > now) break;
        due.push_back(byte);
      }
      if (!due.empty()) {
        std::size_t written = 0;
        if (!writeSome(due.data(), due.size(), written)) lineGone = true;
        replyOut.erase(replyOut.begin(), replyOut.begin() + static_cast<std::ptrdiff_t>(written));
      }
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
      }
    }
    if (radioGone && echoOut.empty() && replyOut.empty()) {
      if (!cutAt) cutAt = now + hangUpGrace;
      if (now >= *cutAt) {
        std::lock_guard lock(mutex_);
        CloseFd(master_);
        hungUp_ = true;
        changed_.notify_all();
        return;
      }
    }

    // Sleep until input, the next due byte, the quiet limit or the cut.
    int timeout = 1000;
    if (!replyOut.empty()) timeout = std::min(timeout, MillisUntil(replyOut.front().second, now));
    if (partial) timeout = std::min(timeout, MillisUntil(lastInput + quiet, now));
    if (cutAt) timeout = std::min(timeout, MillisUntil(*cutAt, now));
    std::array<pollfd, 2> fds{
        {{master_, static_cast<short>(POLLIN | (echoOut.empty() ? 0 : POLLOUT)), 0},
         {wakeRead_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout);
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
          if (r.echo) echoOut.push_back(*r.echo);
          if (!r.reply.empty()) {
            auto start = now + delay;
            if (!replyOut.empty()) start = std::max(start, replyOut.back().second + byteTime);
            for (std::size_t k = 0; k < r.reply.size(); ++k) {
              auto when = start + byteTime * static_cast<long>(k);
              if (config.splitBytes > 0)
                when +=
                    splitGap * static_cast<long>(k / static_cast<std::size_t>(config.splitBytes));
              replyOut.emplace_back(r.reply[k], when);
            }
          }
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // EIO (or EOF): no slave fd is open any more.
      sessionClosed();
      sleepOnWake(kClosedRetry);
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      sessionClosed();
      sleepOnWake(kClosedRetry);
    }
  }
}

}  // namespace pemaro::sim
