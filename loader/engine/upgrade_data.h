// The built-in bootloader upgrade images, embedded at build time from ZOBRIN_UPGRADE_DATA_DIR.
#pragma once
#include <cstdint>

namespace zobrin {

inline constexpr int upgrade_piece_a_length = 1040;
inline constexpr int upgrade_102_b_length = 16896;  // 0x4200
inline constexpr int upgrade_103_b_length = 31232;  // 0x7A00

extern const std::uint8_t upgrade_102_a[upgrade_piece_a_length];
extern const std::uint8_t upgrade_102_b[upgrade_102_b_length];
extern const std::uint8_t upgrade_103_a[upgrade_piece_a_length];
extern const std::uint8_t upgrade_103_b[upgrade_103_b_length];

}  // namespace zobrin
