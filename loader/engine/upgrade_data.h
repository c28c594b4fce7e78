// The built-in bootloader upgrade images, embedded at build time from ZOBRIN_UPGRADE_DATA_DIR.
#pragma once
#include <cstdint>

namespace zobrin {

inline constexpr int kUpgradePieceALength = 1040;
inline constexpr int kUpgrade102BLength = 16896;  // 0x4200
inline constexpr int kUpgrade103BLength = 31232;  // 0x7A00

extern const std::uint8_t upgrade_102_a[kUpgradePieceALength];
extern const std::uint8_t upgrade_102_b[kUpgrade102BLength];
extern const std::uint8_t upgrade_103_a[kUpgradePieceALength];
extern const std::uint8_t upgrade_103_b[kUpgrade103BLength];

}  // namespace zobrin
