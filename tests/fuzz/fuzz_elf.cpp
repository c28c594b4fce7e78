// elf_parse and everything that reads through its tables, then check_elf_file on the same bytes
// as a file beside a HEX file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "board_catalogue.h"
#include "elf_check.h"
#include "elf_reader.h"
#include "firmware_image.h"
#include "log_sink.h"

namespace {

zobrin::NullLog g_log;

const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string d =
        (std::filesystem::temp_directory_path() / ("zobrin-fuzz-elf-" + std::to_string(getpid())))
            .string() +
        "/";
    std::filesystem::create_directories(d);
    std::FILE* hex = std::fopen((d + "f.hex").c_str(), "wb");
    std::fputs(":00000001FF\n", hex);
    std::fclose(hex);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zobrin::ElfFile elf;
  const zobrin::ElfStatus parsed = zobrin::elf_parse(std::span(data, size), elf);
  if (!parsed) {
    const int code = static_cast<int>(parsed.error().kind);
    if (code > -1 || code < -9 || parsed.error().message.empty()) std::abort();
  }
  if (parsed) {
    (void)zobrin::elf_code_size(elf, &zobrin::elf_signature_code_size);
    std::uint8_t block[1024];
    for (std::uint32_t a : {0u, 1024u, 0x1FC00u, 0x800000u, 0xFFFFFC00u}) {
      if (zobrin::elf_has_data(elf, a, 1024)) zobrin::elf_read_block(elf, a, 1024, block);
    }
    static std::uint8_t eeprom[zobrin::kEepromMaxData];
    if (zobrin::elf_eeprom_data(elf, eeprom, zobrin::kEepromMaxData) > zobrin::kEepromMaxData)
      std::abort();
  }

  // The whole check through a real file, against a HEX image that holds what the ELF file
  // loads (so that the check goes on to the EEPROM data), or an empty one.
  static zobrin::FirmwareImage* const hex_image = new zobrin::FirmwareImage();
  static zobrin::EepromWriterImage* const writer = new zobrin::EepromWriterImage();
  zobrin::image_clear(*hex_image);
  if (parsed) {
    zobrin::FirmwareImage& image = *hex_image;
    for (std::uint32_t a = 0; a < 0x20000; a += 1024) {
      if (!zobrin::elf_has_data(elf, a, 1024)) continue;
      zobrin::elf_read_block(elf, a, 1024, image.data + a);
      for (int i = 0; i < 1024; ++i) image.used[a + i] = 1;
    }
  }
  const std::string& dir = scratch_dir();
  std::FILE* f = std::fopen((dir + "f.elf").c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const auto checked = zobrin::check_elf_file(
      *hex_image, *writer, dir, "f.hex",
      {&zobrin::elf_signature_code_size, &zobrin::bootloader_word_address}, g_log);
  // The check reads the same bytes from the file: it must agree with the parse.
  if (size >= 52 && checked.ok() != parsed.ok()) std::abort();
  if (!parsed && checked.value_or(0) != 0) std::abort();
  const zobrin::EepromWriterImage& w = *writer;
  if (w.length < 0 || w.length > zobrin::kEepromWriterMaxSize) std::abort();
  return 0;
}
