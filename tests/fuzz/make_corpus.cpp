// Writes the seed corpus: make_corpus DIR (normally tests/fuzz/corpus). Files in DIR that are
// no seed are named, not removed: a regenerated corpus drops them with git rm.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "corpus_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::set<std::string> names;
  for (const auto& seed : pemaro::fuzz::Seeds()) {
    names.insert(seed.name);
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
      return 1;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && names.count(entry.path().filename().string()) == 0) {
      std::fprintf(stderr, "not a seed (remove it): %s\n", entry.path().c_str());
    }
  }
  return 0;
}
