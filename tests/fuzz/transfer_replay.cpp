// Runs fuzz inputs through the same checks without libFuzzer, so any compiler can:
//   transfer_replay FILE_OR_DIR...
// Exits non-zero and names the input when an invariant breaks.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "transfer_harness.h"

namespace {

// Any std::exception counts as a broken input, a Violation and a failed allocation alike. It is
// caught here, so one bad input doesn't end the run.
bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const pemaro::fuzz::Bytes input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    pemaro::fuzz::RunTransferCase(input);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> paths;
    // A directory gives only the regular files directly inside it, without descending into
    // subdirectories. Any other argument goes on as a file path, unchecked.
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
      }
    } else {
      paths.push_back(arg);
    }
    for (const auto& path : paths) {
      ++files;
      if (!RunFile(path)) ++failures;
    }
  }
  std::printf("%d inputs, %d broken\n", files, failures);
  // With no inputs, failures is 0 too, so an empty directory would pass as success. Exit status 2
  // keeps that apart from 1, a broken input.
  if (files == 0) {
    std::fprintf(stderr, "no inputs given\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
