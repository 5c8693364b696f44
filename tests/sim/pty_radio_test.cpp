#include "pty_radio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace pemaro::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kHandshake{0x02, 'E', 'S', 'T', 'R', 'A', 'L'};

// The tool's side of the line, opened the way a serial port is: raw, no controlling terminal.
class Slave {
 public:
  explicit Slave(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    termios mode{};
    ::tcgetattr(fd_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(fd_, TCSANOW, &mode);
  }
  ~Slave() { Close(); }
  Slave(const Slave&) = delete;
  Slave& operator=(const Slave&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool TrySend(const Bytes& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until count bytes, the line ends or the deadline; every wait is bounded.
  Bytes Receive(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ended_ = false;
    while (got.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[64];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) {  // EOF or EIO: the other side has gone
        ended_ = true;
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  bool Ended() const { return ended_; }

 private:
  int fd_;
  bool ended_ = false;
};

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

TEST(PtyRadioTest, TalksAcrossCloseAndReopenOfTheSlave) {
  SimConfig config;
  config.bandBlock = BandBlockFor(kEditions[2]);
  config.splitBytes = 5;
  config.splitGapMs = 2;
  PtyRadio radio(config);
  ASSERT_EQ(radio.DevicePath().rfind("/dev/", 0), 0u) << radio.DevicePath();

  {
    Slave tool(radio.DevicePath());
    ASSERT_TRUE(tool.IsOpen());
    tool.Send(kHandshake);
    EXPECT_EQ(tool.Receive(8), Concat(kHandshake, {0x06}));
    const Bytes read{'R', 0x0F, 0x80, 0x10};
    tool.Send(read);
    Bytes reply{'W', 0x0F, 0x80, 0x10};
    const auto block = BandBlockFor(kEditions[2]);
    reply.insert(reply.end(), block.begin(), block.end());
    EXPECT_EQ(tool.Receive(24), Concat(read, reply));
  }
  {
    Slave tool(radio.DevicePath());
    ASSERT_TRUE(tool.IsOpen());
    const Bytes write{'W', 0x0F, 0x80, 3, 0x14, 0x14, 0x48};
    tool.Send(write);
    EXPECT_EQ(tool.Receive(8), Concat(write, {0x06}));
    tool.Send({'E'});
    EXPECT_EQ(tool.Receive(1), Bytes{'E'});
  }
  ASSERT_TRUE(radio.WaitForPackets(4, 3000ms));
  const auto received = radio.Received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2], (Bytes{'W', 0x0F, 0x80, 3, 0x14, 0x14, 0x48}));
  EXPECT_EQ(radio.Memory()[0xF82], 0x48);
  EXPECT_EQ(radio.ReceivedBytes().size(), 7u + 4u + 7u + 1u);
}

// The pty delivers the tool's bytes at once; a real line at 9600 baud 8N1 takes 10 bits a byte
// for the tool's bytes (seen as the echo) and then for the reply, all on one wire. Only lower
// bounds are checked: a byte read at time T arrived no later than T, so T may never be earlier
// than the wire allows.
struct PacingCase {
  const char* name;
  bool echo;
};

class PtyRadioPacingTest : public testing::TestWithParam<PacingCase> {};

TEST_P(PtyRadioPacingTest, NoByteComesBackBeforeTheWireCouldCarryIt) {
  SimConfig config;
  config.echo = GetParam().echo;
  PtyRadio radio(config);
  Slave tool(radio.DevicePath());
  ASSERT_TRUE(tool.IsOpen());
  tool.Send(kHandshake);
  ASSERT_EQ(tool.Receive(config.echo ? 8 : 1).back(), 0x06);

  const Bytes request{'R', 0x0F, 0x80, 0x10};
  const std::size_t expected = (config.echo ? request.size() : 0) + 20;
  const auto byteTime = std::chrono::microseconds(1041);  // 10 bits at 9600 baud, rounded down
  const auto sent = std::chrono::steady_clock::now();
  tool.Send(request);
  std::size_t got = 0;
  while (got < expected) {
    const Bytes chunk = tool.Receive(1);
    ASSERT_EQ(chunk.size(), 1u) << "byte " << got << " never came";
    const auto at = std::chrono::steady_clock::now();
    // Byte `got` is the (got + 1)th on the replying side; with the echo off the request still
    // occupies the wire before the reply.
    const std::size_t onWire = got + 1 + (config.echo ? 0 : request.size());
    EXPECT_GE(at - sent, byteTime * static_cast<long>(onWire)) << "byte " << got;
    ++got;
  }
}

INSTANTIATE_TEST_SUITE_P(Line, PtyRadioPacingTest,
                         testing::Values(PacingCase{"Echo", true}, PacingCase{"NoEcho", false}),
                         [](const testing::TestParamInfo<PacingCase>& row) { return std::string(row.param.name); });

TEST(PtyRadioTest, RepliesQueuedForAClosedSlaveNeverReachTheNextOpener) {
  SimConfig config;
  config.replyDelayMs = 200;
  config.pacing = false;
  PtyRadio radio(config);
  {
    Slave tool(radio.DevicePath());
    ASSERT_TRUE(tool.IsOpen());
    tool.Send(kHandshake);
    EXPECT_EQ(tool.Receive(7), kHandshake);  // the echo comes at once, the 0x06 is still queued
  }
  ASSERT_TRUE(radio.WaitFor([](const PtyRadio::LineEvents& line) { return line.sessionsEnded == 1; }, 3000ms))
      << "the line never saw the close";
  Slave tool(radio.DevicePath());
  ASSERT_TRUE(tool.IsOpen());
  EXPECT_EQ(tool.Receive(1, 300ms), Bytes{});
  tool.Send({'M', 0x02});
  EXPECT_EQ(tool.Receive(9), (Bytes{'M', 0x02, 0, 3, 0, 0, 0, 0, 0}));
}

TEST(PtyRadioTest, AQuietLineDropsAPartialPacket) {
  SimConfig config;
  config.quietResyncMs = 50;
  PtyRadio radio(config);
  Slave tool(radio.DevicePath());
  ASSERT_TRUE(tool.IsOpen());
  tool.Send(kHandshake);
  EXPECT_EQ(tool.Receive(8), Concat(kHandshake, {0x06}));
  const Bytes truncated{'W', 0x0F, 0x80, 7, 0x99};
  tool.Send(truncated);
  EXPECT_EQ(tool.Receive(5), truncated);
  ASSERT_TRUE(radio.WaitFor([](const PtyRadio::LineEvents& line) { return line.partialsDropped == 1; }, 3000ms))
      << "the partial packet was never dropped";
  tool.Send(kHandshake);  // would complete the write as data if the partial packet were kept
  EXPECT_EQ(tool.Receive(8), Concat(kHandshake, {0x06}));
  EXPECT_EQ(radio.Memory()[0xF80], BandBlockFor(kEditions[0])[0]);
  EXPECT_EQ(radio.Received().back(), kHandshake);
  EXPECT_TRUE(radio.Memory() == SimRadio{config}.Memory());
}

TEST(PtyRadioTest, HangUpEndsTheLineAndTheDeviceVanishes) {
  SimConfig config;
  config.hangUpAfter = 1;
  PtyRadio radio(config);
  const std::string path = radio.DevicePath();
  Slave tool(path);
  ASSERT_TRUE(tool.IsOpen());
  tool.Send(kHandshake);
  EXPECT_EQ(tool.Receive(8), Concat(kHandshake, {0x06}));
  tool.Send({'M', 0x02});
  EXPECT_EQ(tool.Receive(9), Bytes{});
  EXPECT_TRUE(tool.Ended());
  EXPECT_TRUE(radio.HungUp());
  EXPECT_FALSE(tool.TrySend({0x06}));  // the tool's writes fail as well
  tool.Close();

  radio.Restart();
  EXPECT_FALSE(radio.HungUp());
  Slave again(radio.DevicePath());
  ASSERT_TRUE(again.IsOpen());
  again.Send(kHandshake);
  EXPECT_EQ(again.Receive(8), Concat(kHandshake, {0x06}));
}

}  // namespace
}  // namespace pemaro::sim
