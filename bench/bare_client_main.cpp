// The bare client (bare_client.h) on a paced simulated radio of its own, in a process of its
// own: the yardstick for the tool's first read of a freshly started program. The radio's line
// is opened at start; the client waits as the tool's first-read program does, then transfers.
//
//   pemaro-bare-client [read|write] [runs]   prints one "ok TOTAL SETUP WIRE TURNAROUND TEARDOWN"
//                                            line a transfer (milliseconds; see wire_trace.h)
//   pemaro-bare-client --start-only          ends at once: a plain C++ process, exec to exit
//   pemaro-bare-client --device PATH read|write|backup-write-verify
//                                            one transfer on a radio someone else runs, nothing
//                                            printed: the yardstick for a whole process (exec to
//                                            exit); the last does the tool's default write, a
//                                            read, the write of KB and its read-back, and fails
//                                            when the read-back is not what was written
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bare_client.h"
#include "pty_radio.h"
#include "wire_trace.h"

namespace {

// What the tool writes for edition KB: its six limit bytes and its mark.
std::array<std::uint8_t, 7> kbData() {
  const pemaro::BandBlock kb = pemaro::sim::BandBlockFor(pemaro::kEditions[1]);
  return {kb[0], kb[1], kb[2], kb[3], kb[4], kb[5], kb[pemaro::kEditionMarkOffset]};
}

int onDevice(const std::string& device, const std::string& mode) {
  using namespace pemaro;
  using namespace pemaro::bench;
  const auto data = kbData();
  auto failed = [&](const BareResult& r) {
    std::fprintf(stderr, "bare %s on %s failed: %s\n", mode.c_str(), device.c_str(), r.error.c_str());
    return 1;
  };
  if (mode == "read") {
    const BareResult r = BareRead(device);
    return r.ok ? 0 : failed(r);
  }
  if (mode == "write") {
    const BareResult r = BareWrite(device, data);
    return r.ok ? 0 : failed(r);
  }
  if (mode == "backup-write-verify") {
    // Back to back, as the tool does them: each waits for its end packet's echo.
    const BareResult backup = BareRead(device, "KESTRAL", EndEcho::Awaited);
    if (!backup.ok) return failed(backup);
    const BareResult again = BareRead(device, "KESTRAL", EndEcho::Awaited);  // the tool reads twice
    if (!again.ok) return failed(again);
    const BareResult written = BareWrite(device, data, "KESTRAL", EndEcho::Awaited);
    if (!written.ok) return failed(written);
    const BareResult back = BareRead(device, "KESTRAL", EndEcho::Awaited);
    if (!back.ok) return failed(back);
    const bool same = std::equal(data.begin(), data.begin() + kLimitBytes, back.block.begin()) &&
                      back.block[kEditionMarkOffset] == data[kLimitBytes];
    if (!same) {
      std::fprintf(stderr, "bare %s on %s: the read-back is not what was written\n", mode.c_str(), device.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: pemaro-bare-client --device PATH read|write|backup-write-verify\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) return 0;
  if (argc > 1 && std::strcmp(argv[1], "--device") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: pemaro-bare-client --device PATH read|write|backup-write-verify\n");
      return 2;
    }
    return onDevice(argv[2], argv[3]);
  }
  const bool write = argc > 1 && std::strcmp(argv[1], "write") == 0;
  if (argc > 1 && !write && std::strcmp(argv[1], "read") != 0) {
    std::fprintf(stderr, "usage: pemaro-bare-client [read|write] [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  if (runs < 1) return 2;

  const sim::SimConfig config = PacedRadio();
  WireTrace trace;
  sim::PtyRadio radio(config, trace.Observer());
  const std::string device = radio.DevicePath();
  const LineHolder plugged(device);
  if (!plugged.Ok()) {
    std::fprintf(stderr, "cannot open %s\n", device.c_str());
    return 1;
  }
  const std::array<std::uint8_t, 7> data = kbData();

  for (int run = 0; run < runs; ++run) {
    std::this_thread::sleep_for(kFreshIdle);
    trace.Clear();
    const WireTrace::Clock::time_point start = WireTrace::Clock::now();
    const BareResult result = write ? BareWrite(device, data) : BareRead(device);
    const WireTrace::Clock::time_point end = WireTrace::Clock::now();
    if (!result.ok) {
      std::fprintf(stderr, "bare %s failed: %s\n", write ? "write" : "read", result.error.c_str());
      return 1;
    }
    if (!write && result.block != config.bandBlock) {
      std::fprintf(stderr, "bare read: the block read is not the radio's\n");
      return 1;
    }
    std::string error;
    const auto split = trace.Split(config, start, end, std::nullopt, error);
    if (!split) {
      std::fprintf(stderr, "bare %s: %s\n", write ? "write" : "read", error.c_str());
      return 1;
    }
    std::printf("%s\n", split->Line().c_str());
  }
  return 0;
}
