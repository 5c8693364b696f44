// The seed corpus: real exchanges written in the harness's input format. make_corpus writes
// them into tests/fuzz/corpus/, and a test checks that the committed files match them.
#pragma once

#include <string>
#include <vector>

#include "transfer_harness.h"

namespace pemaro::fuzz {

struct Seed {
  std::string name;
  Bytes input;
};

std::vector<Seed> Seeds();

}  // namespace pemaro::fuzz
