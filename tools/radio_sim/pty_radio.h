// Runs a SimRadio on a POSIX pseudo-terminal in a thread of its own, so the tool can open the
// slave side like a serial port.
//
// Line behaviour:
// - One wire, as on the cable: each byte the tool writes occupies it for a byte time (about
//   1.04 ms at 9600 baud 8N1 with pacing on) and is echoed (unless the echo is off) only once
//   the wire has carried it; replies follow on the same wire, delayed and split as configured.
//   The pty hands the tool's bytes over at once, so without this a transfer would look faster
//   than any real line allows.
// - The tool may close and reopen the slave between transfers. While no slave fd is open the
//   master reports POLLHUP (and reads give EIO); the runner then looks again every 0.1 ms for
//   100 ms after the close, every 10 ms after that, and keeps no slave fd of its own, so it sees
//   each close: replies still queued for the closed session and a partial packet are dropped, and
//   nothing stale reaches the next opener.
// - When the radio hangs up (SimConfig::hangUpAfter), the runner sends what it has queued, waits
//   hangUpGraceMs so the tool can read it, and closes the master: the slave device vanishes and the
//   tool's fd reports EOF/EIO. Restart() opens a fresh line (a new device path) with the same
//   radio.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_radio.h"

namespace pemaro::sim {

class PtyRadio {
 public:
  // Called on the line thread for each framed packet, outside the lock.
  using PacketObserver = std::function<void(const std::vector<std::uint8_t>&)>;

  // Opens the pty and starts the line thread. Throws std::system_error when no pty can be had,
  // std::invalid_argument for a bad config.
  explicit PtyRadio(SimConfig config = {}, PacketObserver observer = {});
  ~PtyRadio();
  PtyRadio(const PtyRadio&) = delete;
  PtyRadio& operator=(const PtyRadio&) = delete;

  // Slave device path, e.g. /dev/pts/7; changes with Restart().
  std::string DevicePath() const;

  // Closes the line and joins the thread; the radio's memory and record stay. Idempotent.
  void Stop();
  // Stop, then a fresh pty and thread; clears a hang-up. Throws like the constructor.
  void Restart();
  // The line was cut by the hang-up fault (the thread has closed the master).
  bool HungUp() const;

  // Copies taken under the lock; safe from any thread.
  std::vector<std::vector<std::uint8_t>> Received() const;
  std::vector<std::uint8_t> ReceivedBytes() const;
  void ClearReceived();
  RadioImage Memory() const;
  void SetBandBlock(const BandBlock& block);
  // Another radio on the same cable, as a bench swaps them: the radio on the line is taken off and
  // returned (its memory and every packet it received), and `next` is put on with its own memory
  // and record; with no `next`, the cable is left bare (its echo alone, every packet still
  // recorded). The line's own behaviour (pacing, delays, splits) stays as the first radio's config
  // set it. A partial packet goes with the radio taken off.
  SimRadio SwapRadio(std::optional<SimConfig> next);
  // Waits until at least count packets have been received, the line hangs up, or the timeout.
  bool WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;

  // What the line has done about the tool's closes and pauses, for tests that wait on it rather
  // than on the clock.
  struct LineEvents {
    std::size_t sessionsEnded = 0;    // the tool closed the slave after sending: what was queued is gone
    std::size_t partialsDropped = 0;  // a partial packet was dropped after a quiet spell
  };
  LineEvents Events() const;
  // Waits until `done` holds, the line hangs up or stops, or the timeout; whether it holds.
  bool WaitFor(const std::function<bool(const LineEvents&)>& done, std::chrono::milliseconds timeout) const;

 private:
  void Open();
  void Run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SimRadio radio_;
  PacketObserver observer_;
  std::string path_;
  int master_ = -1;
  int heldSlave_ = -1;  // after a hang-up: keeps the line's number from being reused
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool stopping_ = false;
  bool hungUp_ = false;
  LineEvents events_;
  std::thread thread_;
};

}  // namespace pemaro::sim
