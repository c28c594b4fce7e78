// The EEPROM-writer image run in the AVR simulator: from flash address 0 it must leave the
// EEPROM holding the data and arrive at the bootloader's word address.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "elf_check.h"
#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"
#include "test_files.h"

#ifdef ZOBRIN_HAVE_SIMAVR
extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/sim_avr.h>

// The simulator keeps its IRQ tables past avr_terminate; that is its leak, not ours.
__attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
}
#endif

namespace zobrin {
namespace {

struct SimRun {
  bool reached = false;
  std::uint32_t pc = 0;
  std::vector<std::uint8_t> eeprom;
};

#ifdef ZOBRIN_HAVE_SIMAVR
// Runs image from flash address 0 on a fresh core whose EEPROM starts as initial, until the
// program counter reaches stop_pc (a byte address) or too many cycles went by.
SimRun simulate(const char* mcu, const EepromWriterImage& image, std::uint32_t stop_pc,
                const std::vector<std::uint8_t>& initial) {
  SimRun run;
  avr_t* avr = avr_make_mcu_by_name(mcu);
  if (!avr) {
    ADD_FAILURE() << "no simulator core " << mcu;
    return run;
  }
  avr_init(avr);
  avr->log = 0;
  std::vector<std::uint8_t> flash(image.bytes, image.bytes + image.length);
  avr_loadcode(avr, flash.data(), static_cast<std::uint32_t>(flash.size()), 0);
  if (!initial.empty()) {
    std::vector<std::uint8_t> copy = initial;
    avr_eeprom_desc_t set{copy.data(), 0, static_cast<std::uint32_t>(copy.size())};
    avr_ioctl(avr, AVR_IOCTL_EEPROM_SET, &set);
  }
  avr->pc = 0;
  for (int steps = 0; steps < 5'000'000; ++steps) {
    if (avr->pc == stop_pc) {
      run.reached = true;
      break;
    }
    const int state = avr_run(avr);
    if (state == cpu_Done || state == cpu_Crashed) break;
  }
  run.pc = avr->pc;
  run.eeprom.assign(avr->e2end + 1, 0);
  avr_eeprom_desc_t get{run.eeprom.data(), 0, static_cast<std::uint32_t>(run.eeprom.size())};
  avr_ioctl(avr, AVR_IOCTL_EEPROM_GET, &get);  // its status says -1 even when it worked
  avr_terminate(avr);
  return run;
}
#endif

class EepromWriterSim : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZOBRIN_HAVE_SIMAVR
    GTEST_SKIP() << "built without libsimavr";
#endif
  }
};

struct Board {
  const char* mcu;
  const char* stem;
  int code_size;
};

TEST_F(EepromWriterSim, RealProgramsEepromData) {
#ifdef ZOBRIN_HAVE_SIMAVR
  for (const Board& b :
       {Board{"at90usb162", "at90usb162", 0x3E00}, Board{"atmega32u4", "atmega32u4", 0x7E00}}) {
    SCOPED_TRACE(b.mcu);
    CapturedLog log;
    ASSERT_GT(read_intel_hex(test::image(),
                             test::fixture(std::string("firmware/avr/") + b.stem + ".hex"), log),
              0);
    ASSERT_EQ(check_elf_file(test::image(), test::writer(), test::fixture("firmware/avr/"),
                             std::string(b.stem) + ".hex", test::kBoardTable, log)
                  .value_or(-1),
              b.code_size);
    const EepromWriterImage& image = test::writer();
    ASSERT_GT(image.length, 56);
    const int n = image.length - 56;
    const SimRun run = simulate(b.mcu, image, static_cast<std::uint32_t>(b.code_size), {});
    EXPECT_TRUE(run.reached) << "stopped at pc 0x" << std::hex << run.pc;
    ASSERT_GE(run.eeprom.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(std::vector<std::uint8_t>(run.eeprom.begin(), run.eeprom.begin() + n),
              std::vector<std::uint8_t>(image.bytes + 56, image.bytes + 56 + n));
    EXPECT_EQ(run.eeprom[static_cast<std::size_t>(n)], 0xFF);  // nothing past the data
  }
#endif
}

TEST_F(EepromWriterSim, WholeEepromOverPartlyEqualContents) {
#ifdef ZOBRIN_HAVE_SIMAVR
  // 1 KiB of data on an atmega32u4 whose EEPROM already holds every other byte of it.
  std::vector<std::uint8_t> data(1024), initial(1024);
  for (int i = 0; i < 1024; ++i) {
    data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
    initial[static_cast<std::size_t>(i)] = i % 2 ? data[static_cast<std::size_t>(i)] : 0x00;
  }
  static EepromWriterImage image;
  build_eeprom_writer(image, data.data(), 1024, bootloader_word_address(0x7E00));
  ASSERT_EQ(image.length, 1080);
  const SimRun run = simulate("atmega32u4", image, 0x7E00, initial);
  EXPECT_TRUE(run.reached) << "stopped at pc 0x" << std::hex << run.pc;
  EXPECT_EQ(run.eeprom, data);
#endif
}

}  // namespace
}  // namespace zobrin
