// The word that puts the radio into its service mode: the handshake is formed from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

namespace pemaro {

// Always exactly seven ASCII capital letters: text from a settings file or a test becomes one
// only through Make, which says what is wrong instead of throwing, so a transfer can never start
// on a word no handshake could be formed from.
class ServiceModeWord {
 public:
  static constexpr std::size_t kLength = 7;
  enum class Fault { WrongLength, NotCapitalLetters };

  // The word radios come with.
  static constexpr ServiceModeWord standard() { return ServiceModeWord("KESTRAL"); }
  static std::variant<ServiceModeWord, Fault> make(std::string_view text);

  constexpr std::string_view text() const { return {letters_.data(), letters_.size()}; }

  friend constexpr bool operator==(const ServiceModeWord&, const ServiceModeWord&) = default;
  friend constexpr bool operator==(const ServiceModeWord& word, std::string_view text) { return word.text() == text; }

 private:
  // Only for text already checked.
  explicit constexpr ServiceModeWord(std::string_view checked) {
    for (std::size_t i = 0; i < kLength; ++i) letters_[i] = checked[i];
  }

  std::array<char, kLength> letters_{};
};

}  // namespace pemaro
