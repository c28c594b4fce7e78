// The boards' USB vendor id, in their bootloader and while their program runs: the loader's
// HID transport and the reboot requests look for it.
#pragma once
#include <cstdint>

namespace zobrin {

inline constexpr std::uint16_t kZobrinVendorId = 0x16C0;

}  // namespace zobrin
