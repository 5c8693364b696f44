// The radio image: a copy of the radio's 4 KiB memory, indexed by radio address,
// and the edition presets that the band block is set from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pemaro {

inline constexpr std::size_t kImageSize = 4096;
using TuneImage = std::array<std::uint8_t, kImageSize>;

// The band block: both bands' packed limits, the edition mark, nine bytes nobody interprets.
inline constexpr std::uint16_t kBandBlockStart = 0x0F80;
inline constexpr std::uint16_t kBandBlockLength = 16;
inline constexpr std::uint16_t kBandBlockEnd = kBandBlockStart + kBandBlockLength;  // exclusive
inline constexpr std::uint16_t kModelMarkOffset = 0x0F86;
inline constexpr int kBandCount = 2;  // 0 VHF, 1 UHF

// Three bytes of packed decimal per band: lower and upper limit in whole MHz.
constexpr std::uint16_t BandGroupBase(int band) {
  return static_cast<std::uint16_t>(kBandBlockStart + 3 * band);
}

struct BandLimits {
  int low = 0;
  int high = 0;
  friend constexpr bool operator==(const BandLimits&, const BandLimits&) = default;
};

// One edition of the radio, the items of the model list in list order.
struct Edition {
  std::string_view name;
  std::array<BandLimits, kBandCount> limits;
  std::array<std::uint8_t, 6> bytes;  // image bytes 0xF80..0xF85, exactly as the radio stores them
  std::optional<std::uint8_t> mark;   // edition letter the Write button stamps into ModelMark
};

inline constexpr std::array<Edition, 3> kEditions{{
    {"KA", {{{136, 174}, {400, 470}}}, {0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, std::nullopt},
    {"KB", {{{144, 148}, {420, 450}}}, {0x14, 0x14, 0x48, 0x42, 0x45, 0x00}, std::uint8_t{'T'}},
    {"KC", {{{144, 146}, {430, 440}}}, {0x14, 0x14, 0x46, 0x43, 0x44, 0x00}, std::uint8_t{'E'}},
}};

// The model list's rule: 1 is KB, 2 is KC, every other index is KA.
const Edition& EditionForIndex(int listIndex);

// Stores the start-up band limits (those of KA); touches no other byte.
void InitTuneData(TuneImage& image);

// Stores an edition's six band-limit bytes at 0xF80..0xF85; touches no other byte.
void StoreEdition(TuneImage& image, const Edition& edition);

}  // namespace pemaro
