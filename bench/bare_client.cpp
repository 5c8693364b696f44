/*
 * Reads or writes the band block over a serial device, one packet at a time, with blocking calls
 * on the caller's thread. A read or write opens a `Line`, takes the radio through its handshake,
 * sends one block packet and finishes with the end packet. The line is half-duplex in effect: what
 * is sent comes back first, so an exchange counts the echo and the reply together and compares the
 * echo before handing on the reply. The first failing step stops the run and leaves its reason in
 * the result's error; `ok` turns true only after the end packet is dealt with and the device
 * closed.
 */
#include "bare_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pemaro::bench {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds one whole exchange, echo and reply together, not the gap between two bytes.
constexpr auto kReplyTimeout = std::chrono::milliseconds(1000);
constexpr std::uint8_t kAck = 0x06;

// Reads `errno` when called, so it must directly follow the failed call.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Owns the descriptor; the destructor closes it, so callers may return early at any step.
class Line {
 public:
  ~Line() { Close(); }

  bool Open(const std::string& device, std::string& error) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = Errno("open");
      return false;
    }
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) {
      error = Errno("tcgetattr");
      // The descriptor stays open on this path; the destructor closes it.
      return false;
    }
    ::cfmakeraw(&mode);
    ::cfsetispeed(&mode, B9600);
    ::cfsetospeed(&mode, B9600);
    // CSIZE is a mask of several bits, so it is cleared before CS8 is set below.
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    // With software flow control on, the driver would act on data bytes equal to the XON and XOFF
    // characters instead of just passing them through.
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads return at once with what is there; all the waiting is done in `poll`.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &mode) != 0) {
      error = Errno("tcsetattr");
      return false;
    }
    ::tcflush(fd_, TCIOFLUSH);
    return true;
  }

  // Drops what came before, writes the packet and collects its echo and `replyLength` bytes
  // after it; the reply (without the echo) on success.
  bool Exchange(const std::vector<std::uint8_t>& packet, std::size_t replyLength, std::vector<std::uint8_t>& reply,
                std::string& error) {
    ::tcflush(fd_, TCIFLUSH);
    if (!Send(packet, error)) return false;
    // A read request is 4 bytes and its reply 20, so 24 bytes are awaited.
    const std::size_t want = packet.size() + replyLength;
    std::vector<std::uint8_t> in(want);
    std::size_t have = 0;
    const Clock::time_point deadline = Clock::now() + kReplyTimeout;
    while (have < want) {
      // Recomputed on each pass, so bytes trickling in don't extend the deadline. The cast
      // truncates: under 1 ms left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = "no whole reply to packet 0x" + Hex(packet[0]) + " (" + std::to_string(have) + " of " +
                std::to_string(want) + " bytes)";
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = Errno("poll");
        return false;
      }
      // Goes back to the deadline check, which reports how many bytes did arrive.
      if (ready == 0) continue;
      const ssize_t n = ::read(fd_, in.data() + have, want - have);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        error = n < 0 ? Errno("read") : "the line closed";
        return false;
      }
      have += static_cast<std::size_t>(n);
    }
    if (!std::equal(packet.begin(), packet.end(), in.begin())) {
      error = "packet 0x" + Hex(packet[0]) + " did not come back as its echo";
      return false;
    }
    // Holds exactly `replyLength` bytes, so callers that asked for at least one may look at
    // `reply[0]`.
    reply.assign(in.begin() + static_cast<std::ptrdiff_t>(packet.size()), in.end());
    return true;
  }

  // Returns once the kernel has taken every byte, which may need several writes; a full buffer is
  // waited on for up to 10 ms before the next try.
  bool Send(const std::vector<std::uint8_t>& packet, std::string& error) {
    std::size_t sent = 0;
    while (sent < packet.size()) {
      const ssize_t n = ::write(fd_, packet.data() + sent, packet.size() - sent);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      if (n < 0) {
        error = Errno("write");
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The end packet leaves before the device is let go.
  void Close() {
    if (fd_ < 0) return;
    ::tcdrain(fd_);
    ::close(fd_);
    // Makes a second call do nothing, as when the destructor runs after an explicit close.
    fd_ = -1;
  }

 private:
  // Two digits, high half first: 0x4D gives "4D".
  static std::string Hex(std::uint8_t b) {
    static const char* const kDigits = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 0xF]};
  }

  int fd_ = -1;
};

// Handshake, identify and acknowledge: the radio is then ready for the block packet.
bool Prepare(Line& line, const std::string& word, std::string& error) {
  if (word.size() != 7) {
    error = "the service-mode word must have 7 letters";
    return false;
  }
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> handshake{0x02};
  // The word's first letter is not sent; the other six follow 0x02, making a 7-byte packet.
  handshake.insert(handshake.end(), word.begin() + 1, word.end());
  if (!line.Exchange(handshake, 1, reply, error)) return false;
  if (reply[0] != kAck) {
    error = "handshake refused";
    return false;
  }
  // The 7 bytes are awaited but not looked at; the acknowledge goes out only after they are all
  // in.
  if (!line.Exchange({'M', 0x02}, 7, reply, error)) return false;
  if (!line.Exchange({kAck}, 1, reply, error)) return false;
  if (reply[0] != kAck) {
    error = "acknowledge refused";
    return false;
  }
  return true;
}

// The end packet, and its echo when it is awaited.
bool End(Line& line, EndEcho endEcho, std::string& error) {
  // Returns without waiting for the echo; `Close` still drains the byte before closing.
  if (endEcho == EndEcho::Ignored) return line.Send({'E'}, error);
  std::vector<std::uint8_t> none;
  // With no reply expected, only the one echoed byte is awaited.
  return line.Exchange({'E'}, 0, none, error);
}

}  // namespace

BareResult BareRead(const std::string& device, const std::string& serviceModeWord, EndEcho endEcho) {
  BareResult result;
  Line line;
  std::vector<std::uint8_t> reply;
  if (!line.Open(device, result.error) || !Prepare(line, serviceModeWord, result.error)) return result;
  if (!line.Exchange({'R', 0x0F, 0x80, kBandBlockLength}, 4 + kBandBlockLength, reply, result.error)) return result;
  if (reply[0] != 'W') {
    result.error = "the read reply does not start with W";
    return result;
  }
  // Skips the reply's 4 leading bytes, leaving the block itself.
  std::copy(reply.begin() + 4, reply.end(), result.block.begin());
  if (!End(line, endEcho, result.error)) return result;
  line.Close();
  result.ok = true;
  return result;
}

BareResult BareWrite(const std::string& device, std::span<const std::uint8_t> data, const std::string& serviceModeWord,
                     EndEcho endEcho) {
  BareResult result;
  Line line;
  std::vector<std::uint8_t> reply;
  if (!line.Open(device, result.error) || !Prepare(line, serviceModeWord, result.error)) return result;
  // The length byte counts the data alone: 7 bytes of data make an 11-byte packet, and 12 bytes
  // are awaited with the acknowledge.
  std::vector<std::uint8_t> packet{'W', 0x0F, 0x80, static_cast<std::uint8_t>(data.size())};
  packet.insert(packet.end(), data.begin(), data.end());
  if (!line.Exchange(packet, 1, reply, result.error)) return result;
  if (reply[0] != kAck) {
    result.error = "write refused";
    return result;
  }
  if (!End(line, endEcho, result.error)) return result;
  line.Close();
  result.ok = true;
  return result;
}

}  // namespace pemaro::bench
