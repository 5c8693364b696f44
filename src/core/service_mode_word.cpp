/*
 * Turns text into a word or the first fault found.
 */
#include "service_mode_word.h"

#include <algorithm>

namespace pemaro {

std::variant<ServiceModeWord, ServiceModeWord::Fault> ServiceModeWord::make(std::string_view text) {
  // Without this, empty text would pass all_of and the constructor would read past its end.
  if (text.size() != kLength) return Fault::WrongLength;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return Fault::NotCapitalLetters;
  }
  return ServiceModeWord(text);
}

}  // namespace pemaro
