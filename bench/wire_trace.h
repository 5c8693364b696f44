// When each packet reached the simulated radio, and what that says about where a transfer's
// time went. Plain C++: the tool's bench programs and the bare client share it.
//
// The radio frames a packet the moment its last byte comes out of the pty, which hands the
// client's bytes over at once; its echo and reply then take a byte time each on the paced wire.
// So for consecutive packets P and Q, the gap between them is P's wire time (P's echo and its
// reply) plus the client's turnaround: the time from the last reply byte leaving the radio to
// Q being written. A transfer splits into
//   setup       start (the click, or the bare client's first call) to the handshake at the radio
//   wire        the echo and reply of every packet before the end packet, 10 bits a byte
//   turnaround  what the gaps between packets take beyond their wire time, summed
//   teardown    the end packet at the radio to the end (the confirmation, or the port closed);
//               for the tool, the part until its transfer dialog is hidden is noted as well
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_radio.h"
#include "sim_radio.h"

namespace pemaro::bench {

inline constexpr double kByteMillis = 10.0 / 9600.0 * 1000.0;  // 9600 baud 8N1

// The radio every transfer figure is taken against: edition KB, echoing, answering at once,
// the line paced at 9600 baud.
inline sim::SimConfig PacedRadio() {
  sim::SimConfig config;
  config.bandBlock = sim::BandBlockFor(kEditions[1]);
  return config;
}

// A freshly started bench program waits this long with its line open before it starts a
// transfer, as a technician takes a moment before the first click.
inline constexpr std::chrono::milliseconds kFreshIdle{300};

struct Breakdown {
  double total = 0;
  double setup = 0;
  double wire = 0;
  double turnaround = 0;
  double teardown = 0;
  double untilDialogHidden = -1;  // of the teardown; -1 when there is no dialog
  double resultToMessage = -1;    // the job's result reaching the window to the confirmation; -1: none

  // One line that a parent process reads back with Parse.
  std::string Line() const {
    char text[200];
    std::snprintf(text, sizeof text, "ok %.3f %.3f %.3f %.3f %.3f %.3f %.3f", total, setup, wire, turnaround, teardown,
                  untilDialogHidden, resultToMessage);
    return text;
  }
  static std::optional<Breakdown> Parse(const std::string& line) {
    Breakdown b;
    if (std::sscanf(line.c_str(), "ok %lf %lf %lf %lf %lf %lf %lf", &b.total, &b.setup, &b.wire, &b.turnaround,
                    &b.teardown, &b.untilDialogHidden, &b.resultToMessage) != 7) {
      return std::nullopt;
    }
    return b;
  }
};

// Keeps the radio's line plugged in: an open descriptor on the pty's slave side for as long as
// it lives. With no slave descriptor open the simulated radio cannot wait for the next client,
// only look for one, every 10 ms once its line has been idle for about 100 ms; the first packet
// after an idle spell then waits up to 10 ms for it, which a cable does not do. The holder never
// reads or writes, and the tool's exclusive open (TIOCEXCL, cleared when it closes) is unaffected.
class LineHolder {
 public:
  explicit LineHolder(const std::string& device)
      : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~LineHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineHolder(const LineHolder&) = delete;
  LineHolder& operator=(const LineHolder&) = delete;
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Notes the arrival of every packet the radio frames; hand Observer() to the PtyRadio.
class WireTrace {
 public:
  using Clock = std::chrono::steady_clock;
  struct Packet {
    std::vector<std::uint8_t> bytes;
    Clock::time_point at;
  };

  sim::PtyRadio::PacketObserver Observer() {
    return [this](const std::vector<std::uint8_t>& packet) {
      const Clock::time_point at = Clock::now();
      std::lock_guard lock(mutex_);
      packets_.push_back({packet, at});
    };
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
  }

  std::vector<Packet> Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }

  // Waits (briefly) for the end packet: the radio's thread may not have framed it yet when the
  // client is done, since the client does not wait for it.
  std::vector<Packet> PacketsThroughEnd() const {
    for (int wait = 0; wait < 200; ++wait) {
      std::vector<Packet> packets = Packets();
      if (!packets.empty() && packets.back().bytes == std::vector<std::uint8_t>{'E'}) return packets;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Packets();
  }

  // The split of a transfer from `start` to `end`, given the radio it ran against (its replies
  // are replayed on a fresh copy to count the wire bytes) and when the transfer's dialog was
  // hidden, if it has one. Nothing when the packets are not one clean transfer: handshake,
  // identify, acknowledge, one block packet, end.
  std::optional<Breakdown> Split(const sim::SimConfig& config, Clock::time_point start, Clock::time_point end,
                                 std::optional<Clock::time_point> dialogHidden, std::string& error,
                                 std::optional<Clock::time_point> resultArrived = std::nullopt) const {
    const std::vector<Packet> packets = PacketsThroughEnd();
    static constexpr std::uint8_t kExpected[] = {0x02, 'M', 0x06, 0, 'E'};
    bool clean = packets.size() == 5;
    for (std::size_t i = 0; clean && i < packets.size(); ++i) {
      const std::uint8_t first = packets[i].bytes.front();
      clean = i == 3 ? (first == 'R' || first == 'W') : first == kExpected[i];
    }
    if (!clean) {
      error = "the radio saw " + std::to_string(packets.size()) + " packets, not one clean transfer:";
      for (const Packet& p : packets) error += " " + std::to_string(p.bytes.front());
      return std::nullopt;
    }
    auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    sim::SimRadio replay(config);
    Breakdown b;
    b.total = millis(end - start);
    b.setup = millis(packets.front().at - start);
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
      std::size_t bytes = 0;
      for (std::uint8_t byte : packets[i].bytes) {
        const sim::ByteResult r = replay.OnByte(byte);
        bytes += (r.echo ? 1 : 0) + r.reply.size();
      }
      const double wire = static_cast<double>(bytes) * kByteMillis;
      b.wire += wire;
      b.turnaround += millis(packets[i + 1].at - packets[i].at) - wire;
    }
    b.teardown = millis(end - packets.back().at);
    if (dialogHidden) b.untilDialogHidden = millis(*dialogHidden - packets.back().at);
    if (resultArrived) b.resultToMessage = millis(end - *resultArrived);
    return b;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
};

}  // namespace pemaro::bench
