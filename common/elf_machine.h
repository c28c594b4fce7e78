// The e_machine numbers of the boards' ELF files: the ELF reader keeps them, the board table
// tells models apart by them.
#pragma once
#include <cstdint>

namespace zobrin {

inline constexpr std::uint16_t EM_ARM = 40;
inline constexpr std::uint16_t EM_AVR = 83;

}  // namespace zobrin
