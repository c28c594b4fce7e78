// The board models: sizes, report families, EEPROM sizes, default timings, and the output value
// usage of their bootloaders (only the Zobrin 2.0's is 0x2D, which the loader checks for).
#include <array>

#include "sim_host.h"

namespace zobrin::sim {
namespace {

constexpr std::array<ModelInfo, 10> kModels = {{
    {0x19, "Zobrin 1.0 (AT90USB162)", 0x3E00, 128, Family::avr_byte, 512, 0x0120, 0, 0x2C},
    {0x1A, "Zobrin++ 1.0 (AT90USB646)", 0xFC00, 256, Family::avr_byte, 2048, 0x0120, 0, 0x2C},
    {0x1B, "Zobrin 2.0 (ATMEGA32U4)", 0x7E00, 128, Family::avr_byte, 1024, 0x0120, 0, 0x2D},
    {0x1C, "Zobrin++ 2.0 (AT90USB1286)", 0x1FC00, 256, Family::avr_page, 4096, 0x0120, 0, 0x2C},
    {0x1D, "Zobrin 3.0 (MK20DX128)", 0x20000, 1024, Family::arm, 2048, 0x0105, 300, 0x2C},
    {0x1E, "Zobrin 3.1 (MK20DX256)", 0x40000, 1024, Family::arm, 2048, 0x0105, 500, 0x2C},
    {0x1F, "Zobrin 3.5 (MK64FX512)", 0x80000, 1024, Family::arm, 4096, 0x0105, 1000, 0x2C},
    {0x20, "Zobrin LC (MKL26Z64)", 0xF800, 512, Family::arm, 128, 0x0105, 150, 0x2C},
    {0x21, "Zobrin 3.2 (MK20DX256)", 0x40000, 1024, Family::arm, 2048, 0x0105, 500, 0x2C},
    {0x22, "Zobrin 3.6 (MK66FX1M0)", 0x100000, 1024, Family::arm, 4096, 0x0105, 1500, 0x2C},
}};

}  // namespace

ModelInfo model_info(std::uint16_t usage) {
  for (const ModelInfo& m : kModels) {
    if (m.usage == usage) return m;
  }
  return {usage, "Unknown model", 0x8000, 128, Family::unknown, 512, 0x0100, 0, 0x2C};
}

const char* state_name(BoardState s) {
  switch (s) {
    case BoardState::bootloader:
      return "bootloader";
    case BoardState::running:
      return "running";
    case BoardState::unplugged:
      return "unplugged";
    case BoardState::rebooting:
      return "rebooting";
  }
  return "?";
}

}  // namespace zobrin::sim
