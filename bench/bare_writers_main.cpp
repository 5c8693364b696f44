// The bare client (bare_client.h) doing what the tool's default write does, on every radio named
// at once: one thread per device reads the band block (the backup), writes edition KB's bytes and
// reads the block back, each exchange right after the one before. The yardstick for a write to
// many radios in one command: a plain process, no Qt, no history.
//
//   pemaro-bare-writers DEVICE...   exits 0 when every radio reads back edition KB's block
#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bare_client.h"
#include "sim_radio.h"

int main(int argc, char* argv[]) {
  using namespace pemaro;
  using namespace pemaro::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: pemaro-bare-writers DEVICE...\n");
    return 2;
  }
  const BandBlock kb = sim::BandBlockFor(kEditions[1]);
  // What the tool writes for edition KB: its six limit bytes and its mark.
  const std::array<std::uint8_t, 7> data{kb[0], kb[1], kb[2], kb[3], kb[4], kb[5], kb[kEditionMarkOffset]};
  std::vector<std::string> errors(static_cast<std::size_t>(argc - 1));
  std::vector<std::thread> writers;
  for (int i = 1; i < argc; ++i) {
    writers.emplace_back([&, i] {
      const std::string device = argv[i];
      std::string& error = errors[static_cast<std::size_t>(i - 1)];
      // The tool's default write: two reads that must agree, the write, its read-back.
      const BareResult backup = BareRead(device, "KESTRAL", EndEcho::Awaited);
      if (!backup.ok) {
        error = "backup: " + backup.error;
        return;
      }
      const BareResult again = BareRead(device, "KESTRAL", EndEcho::Awaited);
      if (!again.ok || again.block != backup.block) {
        error = "second backup: " + (again.ok ? std::string("another block") : again.error);
      } else if (const BareResult write = BareWrite(device, data, "KESTRAL", EndEcho::Awaited); !write.ok) {
        error = "write: " + write.error;
      } else if (const BareResult readBack = BareRead(device, "KESTRAL", EndEcho::Awaited); !readBack.ok) {
        error = "read-back: " + readBack.error;
      } else if (readBack.block != kb) {
        error = "read-back: the block is not edition KB's";
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (errors[static_cast<std::size_t>(i - 1)].empty()) continue;
    std::fprintf(stderr, "%s: %s\n", argv[i], errors[static_cast<std::size_t>(i - 1)].c_str());
    status = 1;
  }
  return status;
}
