// The radio image: a copy of the radio's 4 KiB memory, indexed by radio address, and the
// editions its band block is set from. The edition table lives here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pemaro {

inline constexpr std::size_t kImageSize = 4096;
using RadioImage = std::array<std::uint8_t, kImageSize>;

// The band block: both bands' packed limits, the edition mark, nine bytes nobody interprets.
inline constexpr std::uint16_t kBandBlockStart = 0x0F80;
inline constexpr std::uint16_t kBandBlockLength = 16;
inline constexpr std::uint16_t kEditionMarkAddress = 0x0F86;
inline constexpr std::size_t kEditionMarkOffset = kEditionMarkAddress - kBandBlockStart;  // in the block
inline constexpr int kBandCount = 2;                                                      // 0 VHF, 1 UHF
inline constexpr std::size_t kLimitBytes = 3 * kBandCount;                                // both bands' packed limits

using BandBlock = std::array<std::uint8_t, kBandBlockLength>;

struct BandLimits {
  int low = 0;  // whole MHz
  int high = 0;
  friend constexpr bool operator==(const BandLimits&, const BandLimits&) = default;
};
using BandPair = std::array<BandLimits, kBandCount>;  // VHF, UHF

// The editions of the radio, each a fixed pair of band limits.
enum class Edition { KA, KB, KC };

// What an edition is: its limits, the bytes the radio stores for them, the letter a write stamps.
struct EditionPreset {
  Edition edition;
  std::string_view name;  // "KA", "KB", "KC": how the history and the command line name it
  BandPair limits;
  std::array<std::uint8_t, kLimitBytes> bytes;  // image bytes 0xF80..0xF85, as the radio stores them
  std::optional<std::uint8_t> mark;             // edition letter a write stamps at 0xF86
};

// In the order of the enum, so that an edition's preset is found by its value.
inline constexpr std::array<EditionPreset, 3> kEditions{{
    {Edition::KA, "KA", {{{136, 174}, {400, 470}}}, {0x13, 0x17, 0x64, 0x40, 0x47, 0x00}, std::nullopt},
    {Edition::KB, "KB", {{{144, 148}, {420, 450}}}, {0x14, 0x14, 0x48, 0x42, 0x45, 0x00}, std::uint8_t{'T'}},
    {Edition::KC, "KC", {{{144, 146}, {430, 440}}}, {0x14, 0x14, 0x46, 0x43, 0x44, 0x00}, std::uint8_t{'E'}},
}};

constexpr const EditionPreset& presetOf(Edition edition) { return kEditions[static_cast<std::size_t>(edition)]; }

// The edition whose six limit bytes the block holds, byte for byte; nothing for any other block
// (limits of a combination of their own, garbage). Unlike the window's decoder, this never
// falls back to KA.
std::optional<Edition> exactEdition(const BandBlock& block);
// The edition named exactly "KA", "KB" or "KC"; nothing for any other name.
std::optional<Edition> editionNamed(std::string_view name);

// The band block as it sits in the image, and back.
BandBlock bandBlockOf(const RadioImage& image);
void storeBandBlock(RadioImage& image, const BandBlock& block);

// Stores the start-up band limits (those of KA); touches no other byte.
void storeStartupLimits(RadioImage& image);

// Stores an edition's six band-limit bytes at 0xF80..0xF85; touches no other byte.
void storeEdition(RadioImage& image, Edition edition);

}  // namespace pemaro
