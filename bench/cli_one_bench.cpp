// One radio from the command line, against the bare client (bare_client.h) in a process of its
// own on the same paced simulated radio, the two taking turns, the first round dropped:
// - `pemarosetband-cli read`: the whole process, exec to exit, against `pemaro-bare-client
//   --device PATH read`;
// - the default `write --edition KB` (backup, write, read-back) to a radio that holds KA: its
//   three exchanges at the radio, from the first handshake to the last end packet, against
//   `pemaro-bare-client --device PATH backup-write-verify`; its whole process as well.
// Every write must leave the radio holding KB, or the run fails. The history and settings are a
// temporary folder's.
//
// Two things bound each figure that the bare client does not pay and the tool must, so each gets
// a second row without them, against the same aim:
// - a read: the Qt runtime's start and exit (pemaro-minimal-core against a plain C++ process,
//   both timed in the same rounds), and the end packet's echo and the quiet after it (one byte
//   time and kEndQuiet), by which the tool knows the answer it took was the radio's alone;
// - the write's three exchanges: the quiet after the first two end packets (2 x kEndQuiet).
//
//   pemaro-cli-one-bench CLI BARE MINIMAL [runs] [--verbose]   prints one table row per figure
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_radio.h"
#include "transfer_machine.h"
#include "wire_trace.h"

extern char** environ;

namespace pemaro::bench {
namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs the program to its exit with standard output on /dev/null; how long from spawn to exit,
// nothing when it could not start or did not exit 0. `startedAt` and `endedAt` get the moments.
std::optional<double> timeProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                  Clock::time_point* startedAt = nullptr, Clock::time_point* endedAt = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(spawned));
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const Clock::time_point end = Clock::now();
  if (startedAt) *startedAt = start;
  if (endedAt) *endedAt = end;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s did not end with status 0\n", argv[0].c_str(), argv[1].c_str());
    return std::nullopt;
  }
  return millis(end - start);
}

// The first handshake to the `ends`-th end packet at the radio; nothing when the radio did not
// see that many (it frames the last one on its own thread, maybe after the client exited).
std::optional<double> spanAtRadio(const WireTrace& trace, std::size_t ends) {
  for (int wait = 0; wait < 200; ++wait) {
    const std::vector<WireTrace::Packet> packets = trace.Packets();
    std::size_t seen = 0;
    for (const WireTrace::Packet& p : packets) seen += p.bytes == std::vector<std::uint8_t>{'E'} ? 1 : 0;
    if (seen == ends && packets.front().bytes.front() == 0x02) return millis(packets.back().at - packets.front().at);
    if (seen > ends) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "the radio did not see %zu exchanges\n", ends);
  return std::nullopt;
}

int run(const std::string& cli, const std::string& bare, const std::string& minimal, int runs, bool verbose) {
  char folder[] = "/tmp/pemaro-cli-one-bench.XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::filesystem::path dir(folder);
  struct Remove {
    std::filesystem::path dir;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } remove{dir};

  const sim::SimConfig config = PacedRadio();
  const BandBlock ka = sim::BandBlockFor(kEditions[0]);
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  WireTrace trace;
  sim::PtyRadio radio(config, trace.Observer());
  const std::string device = radio.DevicePath();
  const LineHolder plugged(device);
  if (!plugged.Ok()) return 1;

  std::filesystem::create_directories(dir / "config/PemaroSetBand");
  std::ofstream(dir / "config/PemaroSetBand/PemaroSetBand.conf") << "[Ports]\nCOM1=" << device << "\n";
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0)
      environment.emplace_back(*e);
  }
  environment.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  environment.push_back("XDG_STATE_HOME=" + (dir / "state").string());

  const std::vector<std::string> toolRead{cli, "read", "--port", "COM1"};
  const std::vector<std::string> bareRead{bare, "--device", device, "read"};
  const std::vector<std::string> toolWrite{cli, "write", "--edition", "KB", "--port", "COM1"};
  const std::vector<std::string> bareWrite{bare, "--device", device, "backup-write-verify"};

  const std::vector<std::string> qtOnly{minimal};
  const std::vector<std::string> plainOnly{bare, "--start-only"};

  std::vector<double> readTool, readBare, writeTool, writeBare, spanTool, spanBare, qtRuntime, plainProcess;
  // One default write on a KA radio: its process time and its three exchanges at the radio.
  auto write = [&](const std::vector<std::string>& argv, std::vector<double>& whole, std::vector<double>& span,
                   bool keep) {
    radio.SetBandBlock(ka);
    trace.Clear();
    const auto total = timeProcess(argv, environment);
    const auto exchanges = total ? spanAtRadio(trace, 3) : std::nullopt;
    if (!exchanges || bandBlockOf(radio.Memory()) != kb) {
      if (exchanges) std::fprintf(stderr, "%s did not leave the radio holding KB\n", argv[0].c_str());
      return false;
    }
    if (verbose)
      std::fprintf(stderr, "%-40s write %.2f ms, at the radio %.2f ms\n", argv[0].c_str(), *total, *exchanges);
    if (keep) {
      whole.push_back(*total);
      span.push_back(*exchanges);
    }
    return true;
  };
  for (int round = 0; round <= runs; ++round) {
    const bool keep = round > 0;  // the first round fills the caches
    radio.SetBandBlock(config.bandBlock);
    for (const auto* argv : {&toolRead, &bareRead}) {
      trace.Clear();
      Clock::time_point start, end;
      const auto total = timeProcess(*argv, environment, &start, &end);
      if (!total || !spanAtRadio(trace, 1)) return 1;
      if (verbose) {
        // Where the process's time went beyond the exchange: before its handshake, after its end packet.
        const std::vector<WireTrace::Packet> packets = trace.Packets();
        std::fprintf(stderr, "%-40s read %.2f ms: to the handshake %.2f, after the end packet %.2f\n",
                     (*argv)[0].c_str(), *total, millis(packets.front().at - start), millis(end - packets.back().at));
      }
      if (keep) (argv == &toolRead ? readTool : readBare).push_back(*total);
    }
    if (!write(toolWrite, writeTool, spanTool, keep) || !write(bareWrite, writeBare, spanBare, keep)) return 1;
    const auto qt = timeProcess(qtOnly, environment);
    const auto plain = timeProcess(plainOnly, environment);
    if (!qt || !plain) return 1;
    if (keep) {
      qtRuntime.push_back(*qt);
      plainProcess.push_back(*plain);
    }
  }
  const double endQuiet = std::chrono::duration<double, std::milli>(kEndQuiet).count();

  const double rt = median(readTool), rb = median(readBare);
  std::printf(
      "| Read, whole process (pemarosetband-cli read, exec to exit) | %.2f ms (%d runs) | bare client's process "
      "%.2f ms | %.2f | 1.10 or below |\n",
      rt, runs, rb, rt / rb);
  const double runtime = median(qtRuntime) - median(plainProcess);
  const double ending = kByteMillis + endQuiet;
  std::printf(
      "| Read, whole process, less the Qt runtime's start and exit (%.2f ms) and the end packet's echo and quiet "
      "(%.2f ms) | %.2f ms | bare client's process %.2f ms | %.2f | 1.10 or below |\n",
      runtime, ending, rt - runtime - ending, rb, (rt - runtime - ending) / rb);
  const double st = median(spanTool), sb = median(spanBare);
  std::printf(
      "| Default write's three exchanges at the radio (backup, write, read-back: first handshake to last end "
      "packet) | %.2f ms (%d runs) | bare client's three %.2f ms | %.3f | 1.03 or below |\n",
      st, runs, sb, st / sb);
  std::printf(
      "| The same three exchanges less the quiet after the first two end packets (2 x %.0f ms) | %.2f ms | bare "
      "client's three %.2f ms | %.3f | 1.03 or below |\n",
      endQuiet, st - 2 * endQuiet, sb, (st - 2 * endQuiet) / sb);
  const double wt = median(writeTool), wb = median(writeBare);
  std::printf(
      "| Default write, whole process (pemarosetband-cli write --edition KB, exec to exit) | %.2f ms (%d runs) | "
      "bare client's process %.2f ms | %.2f | (none: the tool keeps three entries on disk) |\n",
      wt, runs, wb, wt / wb);
  return 0;
}

}  // namespace
}  // namespace pemaro::bench

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool verbose = std::erase(args, std::string("--verbose")) > 0;
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s CLI BARE MINIMAL [runs] [--verbose]\n", argv[0]);
    return 2;
  }
  const int runs = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 15;
  return pemaro::bench::run(args[0], args[1], args[2], runs, verbose);
}
