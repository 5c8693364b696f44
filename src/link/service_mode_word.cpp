/*
 * Tests a service-mode word; the size check refuses an empty one, which all_of alone would accept.
 */
#include <algorithm>

#include "transfer_machine.h"

namespace pemaro {

bool IsValidServiceModeWord(std::string_view word) {
  return word.size() == 7 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace pemaro
