// The seed corpus: real exchanges written in the harness's input format. make_corpus writes
// them into tests/fuzz/corpus/, and a test checks that the committed files match them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer_harness.h"

namespace pemaro::fuzz {

struct Seed {
  std::string name;
  Bytes input;
};

std::vector<Seed> Seeds();

// The block every seed asks to write, and the one its radio holds at the start.
const std::array<std::uint8_t, 16>& SeedRequestBlock();
const std::array<std::uint8_t, 16>& SeedRadioBlock();

}  // namespace pemaro::fuzz
