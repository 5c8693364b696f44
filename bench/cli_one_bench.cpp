// One radio from the command line, against the bare client (bare_client.h) in a process of its
// own on the same paced simulated radio, the two taking turns, the first round dropped:
// - `pemarosetband-cli read`: the whole process, exec to exit, against `pemaro-bare-client
//   --device PATH read`;
// - the default `write --edition KB` (two reads that must agree, the write, the read-back) to a
//   radio that holds KA: its exchanges at the radio, from the first handshake to the last end
//   packet, against `pemaro-bare-client --device PATH backup-write-verify`; its whole process
//   as well.
// The bare client must send the radio the very packets the tool sent it, in the same order, or
// the bench fails: a yardstick doing less would flatter nothing but itself. Every write must
// leave the radio holding KB. The history and settings are a temporary folder's.
//
// Two things bound each figure that the bare client does not pay and the tool must, so each gets
// a second row without them, against the same aim:
// - a read: the Qt runtime's start and exit (pemaro-minimal-core against a plain C++ process,
//   both timed in the same rounds), and the end packet's echo and the quiet after it (one byte
//   time and kEndQuiet), by which the tool knows the answer it took was the radio's alone;
// - the write's exchanges: the quiet after every end packet but the last (kEndQuiet each).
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

#include "aim_table.h"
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
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  env.reserve(environment.size() + 1);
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

// The packets of one run, once the last end packet has come and the line has stayed quiet for
// 20 ms (the radio frames the last one on its own thread, maybe after the client exited).
std::vector<WireTrace::Packet> settledPackets(const WireTrace& trace) {
  std::size_t seen = 0;
  for (int wait = 0; wait < 100; ++wait) {
    std::vector<WireTrace::Packet> packets = trace.Packets();
    if (!packets.empty() && packets.size() == seen && packets.back().bytes == std::vector<std::uint8_t>{'E'})
      return packets;
    seen = packets.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return trace.Packets();
}

// What a run sent the radio, packet by packet, in a form a reader can compare: "H M A R E" is a
// handshake, identify, acknowledge, read request and end packet.
std::string packetKinds(const std::vector<WireTrace::Packet>& packets) {
  std::string kinds;
  for (const WireTrace::Packet& p : packets) {
    if (!kinds.empty()) kinds += ' ';
    switch (p.bytes.front()) {
      case 0x02: kinds += 'H'; break;
      case 0x06: kinds += 'A'; break;
      case 'M':
      case 'R':
      case 'W':
      case 'E': kinds += static_cast<char>(p.bytes.front()); break;
      default: kinds += '?'; break;
    }
  }
  return kinds;
}

struct Exchanges {
  double span = 0;    // ms, the first handshake at the radio to the last end packet there
  std::string kinds;  // packetKinds of the run
  int ends = 0;       // end packets: one an exchange
};

// The run the radio saw since the trace was cleared; nothing when it did not end on an end packet.
std::optional<Exchanges> exchangesSeen(const WireTrace& trace) {
  const std::vector<WireTrace::Packet> packets = settledPackets(trace);
  if (packets.empty() || packets.back().bytes != std::vector<std::uint8_t>{'E'}) {
    std::fprintf(stderr, "the radio did not see a run end with its end packet\n");
    return std::nullopt;
  }
  Exchanges seen{millis(packets.back().at - packets.front().at), packetKinds(packets), 0};
  for (const WireTrace::Packet& p : packets) seen.ends += p.bytes == std::vector<std::uint8_t>{'E'} ? 1 : 0;
  return seen;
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
  // One run of `argv` on a radio holding `before`: its process time and what the radio saw, or
  // nothing when it failed or did not leave the radio holding `after`.
  auto once = [&](const std::vector<std::string>& argv, const BandBlock& before,
                  const BandBlock& after) -> std::optional<std::pair<double, Exchanges>> {
    radio.SetBandBlock(before);
    trace.Clear();
    Clock::time_point start, end;
    const auto total = timeProcess(argv, environment, &start, &end);
    if (!total) return std::nullopt;
    const auto seen = exchangesSeen(trace);
    if (!seen) return std::nullopt;
    if (bandBlockOf(radio.Memory()) != after) {
      std::fprintf(stderr, "%s %s did not leave the radio holding the block it should\n", argv[0].c_str(),
                   argv[1].c_str());
      return std::nullopt;
    }
    if (verbose) {
      // Where the process's time went beyond the exchanges: before its handshake, after its end packet.
      const std::vector<WireTrace::Packet> packets = trace.Packets();
      std::fprintf(stderr, "%-40s %s %.2f ms, at the radio %.2f ms: to the handshake %.2f, after the end packet %.2f\n",
                   argv[0].c_str(), argv[1].c_str(), *total, seen->span, millis(packets.front().at - start),
                   millis(end - packets.back().at));
    }
    return std::pair{*total, *seen};
  };
  // The tool and the bare client, in turn; both must have sent the radio the same packets.
  auto pair = [&](const std::vector<std::string>& tool, const std::vector<std::string>& yardstick,
                  const BandBlock& before, const BandBlock& after)
      -> std::optional<std::pair<std::pair<double, Exchanges>, std::pair<double, Exchanges>>> {
    const auto mine = once(tool, before, after);
    if (!mine) return std::nullopt;
    const auto theirs = once(yardstick, before, after);
    if (!theirs) return std::nullopt;
    if (mine->second.kinds != theirs->second.kinds) {
      std::fprintf(stderr,
                   "the bare client's %s does not send what the tool's %s does (H handshake, M identify, A "
                   "acknowledge, R read, W write, E end):\n  tool: %s\n  bare: %s\n",
                   yardstick.back().c_str(), tool[1].c_str(), mine->second.kinds.c_str(), theirs->second.kinds.c_str());
      return std::nullopt;
    }
    return std::pair{*mine, *theirs};
  };
  int exchanges = 0;
  std::string kinds;
  for (int round = 0; round <= runs; ++round) {
    const bool keep = round > 0;  // the first round fills the caches
    const auto read = pair(toolRead, bareRead, config.bandBlock, config.bandBlock);
    const auto write = pair(toolWrite, bareWrite, ka, kb);
    if (!read || !write) return 1;
    exchanges = write->first.second.ends;
    kinds = write->first.second.kinds;
    const auto qt = timeProcess(qtOnly, environment);
    const auto plain = timeProcess(plainOnly, environment);
    if (!qt || !plain) return 1;
    if (!keep) continue;
    readTool.push_back(read->first.first);
    readBare.push_back(read->second.first);
    writeTool.push_back(write->first.first);
    spanTool.push_back(write->first.second.span);
    writeBare.push_back(write->second.first);
    spanBare.push_back(write->second.second.span);
    qtRuntime.push_back(*qt);
    plainProcess.push_back(*plain);
  }
  // The reads before the write and after it, as the radio saw them.
  int readsBefore = 0, readsAfter = 0;
  bool written = false;
  for (const char kind : kinds) {
    if (kind == 'W') written = true;
    if (kind == 'R') ++(written ? readsAfter : readsBefore);
  }
  const std::string what =
      formatted("%d read%s before, write, %d read-back", readsBefore, readsBefore == 1 ? "" : "s", readsAfter);
  const double endQuiet = std::chrono::duration<double, std::milli>(kEndQuiet).count();

  const double rt = median(readTool), rb = median(readBare);
  const std::string bareProcess = formatted("bare client's process %.2f ms", rb);
  printAimRow("One radio: `pemarosetband-cli read`, whole process (exec to exit)",
              formatted("%.2f ms (%d runs)", rt, runs), bareProcess, rt / rb, 1.10);
  const double runtime = median(qtRuntime) - median(plainProcess);
  const double ending = kByteMillis + endQuiet;
  printAimRow(formatted("One radio: the same read less what only the tool pays: the Qt runtime's start and exit "
                        "(%.2f ms) and the end packet's echo and quiet (%.2f ms)",
                        runtime, ending),
              formatted("%.2f ms", rt - runtime - ending), bareProcess, (rt - runtime - ending) / rb, 1.10);
  const double st = median(spanTool), sb = median(spanBare);
  const std::string bareExchanges = formatted("bare client, the same %d exchanges, %.2f ms", exchanges, sb);
  printAimRow(formatted("One radio: the default write's %d exchanges back to back (%s), at the radio: first "
                        "handshake to last end packet",
                        exchanges, what.c_str()),
              formatted("%.2f ms (%d runs)", st, runs), bareExchanges, st / sb, 1.03, 3);
  const int quiets = std::max(0, exchanges - 1);
  printAimRow(formatted("One radio: the same exchanges less the quiet after every end packet but the last (%d x "
                        "%.0f ms), which only the tool waits",
                        quiets, endQuiet),
              formatted("%.2f ms", st - quiets * endQuiet), bareExchanges, (st - quiets * endQuiet) / sb, 1.03, 3);
  const double wt = median(writeTool), wb = median(writeBare);
  printPlainRow("One radio: the default write, whole process (`pemarosetband-cli write --edition KB`, exec to exit)",
                formatted("%.2f ms (%d runs)", wt, runs), formatted("bare client's process %.2f ms", wb),
                formatted("%.2f", wt / wb), "none: the tool keeps its entries on disk");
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
