// libFuzzer entry: every input is a transfer scenario (see transfer_harness.h).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "transfer_harness.h"

// Runs one input as a transfer case and aborts on a violation or standard exception, so libFuzzer
// reports a crash and keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    // Bytes past the end read as zero, so even an empty input runs a whole transfer.
    pemaro::fuzz::RunTransferCase({data, size});
  } catch (const pemaro::fuzz::Violation& violation) {
    std::fprintf(stderr, "transfer invariant broken: %s\n", violation.what());
    std::abort();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "transfer threw: %s\n", error.what());
    std::abort();
  }
  return 0;
}
