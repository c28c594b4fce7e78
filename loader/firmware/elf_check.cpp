#include "elf_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "elf_reader.h"
#include "firmware_image.h"
#include "log_sink.h"
#include "regular_file.h"
#include "string_printf.h"

namespace zobrin {

// cli; clear Y (EEPROM address); Z = 0x36 (count, then data); for each byte: read EEPROM,
// compare with the next flash byte, write it only when it differs and wait; then jmp (target
// word in the two bytes that follow).
const std::uint8_t kEepromWriterCode[kEepromWriterCodeSize] = {
    0xF8, 0x94, 0xCC, 0x27, 0xDD, 0x27, 0xE6, 0xE3, 0xF0, 0xE0, 0x85, 0x91, 0x95,
    0x91, 0x24, 0xE0, 0x32, 0xE0, 0x41, 0xE0, 0xC1, 0xBD, 0xD2, 0xBD, 0x4F, 0xBB,
    0x00, 0xB5, 0x15, 0x91, 0x01, 0x17, 0x29, 0xF0, 0x10, 0xBD, 0x2F, 0xBB, 0x3F,
    0xBB, 0xF9, 0x99, 0xFE, 0xCF, 0x21, 0x96, 0x01, 0x97, 0x89, 0xF7, 0x0C, 0x94,
};

namespace {

constexpr int kCompareBlock = 1024;
constexpr int kCompareEnd = 0x20000;  // only the first 128 KiB are compared

// The whole file, or false when it is missing, not a regular file, unreadable, or outside
// 52 bytes .. 32 MiB.
bool read_elf_bytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = open_regular_file(path);
  if (!f) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size >= 52 && size <= kElfMaxFileSize && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<std::size_t>(size));
      ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
  }
  std::fclose(f);
  return ok;
}

}  // namespace

void build_eeprom_writer(EepromWriterImage& image, const std::uint8_t* data, int count,
                         int bootloader_word_address) {
  count = std::clamp(count, 0, kEepromMaxData);
  image.write_offset = 0;
  if (count == 0) {
    image.length = 0;
    return;
  }
  // data may already sit at its place in the image.
  std::memmove(image.bytes + kEepromWriterHeaderSize, data, static_cast<std::size_t>(count));
  std::memcpy(image.bytes, kEepromWriterCode, kEepromWriterCodeSize);
  const int word = bootloader_word_address;
  image.bytes[52] = static_cast<std::uint8_t>(word & 0xFF);
  image.bytes[53] = static_cast<std::uint8_t>(word >> 8);
  image.bytes[54] = static_cast<std::uint8_t>(count & 0xFF);
  image.bytes[55] = static_cast<std::uint8_t>(count >> 8);
  image.length = count + kEepromWriterHeaderSize;
}

void eeprom_writer_read_block(const EepromWriterImage& image, int offset, int length,
                              std::uint8_t* out) {
  if (length <= 0) return;
  std::memset(out, 0xFF, static_cast<std::size_t>(length));
  if (offset < 0 || offset >= image.length) return;
  const int n = std::min(length, image.length - offset);
  std::memcpy(out, image.bytes + offset, static_cast<std::size_t>(n));
}

std::string elf_path_for(const std::string& dir, const std::string& hex_name) {
  std::string_view name = hex_name;
  if (!name.ends_with(".hex") && !name.ends_with(".HEX")) return {};
  name.remove_suffix(4);
  return dir + std::string(name) + ".elf";
}

Result<int, ElfError> check_elf_file(const FirmwareImage& image, EepromWriterImage& writer,
                                     const std::string& dir, const std::string& file,
                                     const ElfBoardRules& boards, LogSink& log) {
  writer.length = 0;
  writer.write_offset = 0;
  const std::string path = elf_path_for(dir, file);
  if (path.empty()) return 0;
  std::vector<std::uint8_t> bytes;
  if (!read_elf_bytes(path, bytes)) return 0;
  ElfFile elf;  // its views point into bytes, which end with the check
  if (ElfStatus parsed = elf_parse(bytes, elf); !parsed) return parsed.error();

  const int code_size = elf_code_size(elf, boards.code_size_for);
  log.write_line(format_text("elf size appears to be %d", code_size));
  if (code_size <= 0) return 0;

  std::uint8_t hex_block[kCompareBlock];
  std::uint8_t elf_block[kCompareBlock];
  for (int a = 0; a < kCompareEnd; a += kCompareBlock) {
    if (!elf_has_data(elf, a, kCompareBlock)) continue;
    if (!image_has_data(image, a, a + kCompareBlock - 1)) return 0;
    image_read_block(image, a, kCompareBlock, hex_block);
    elf_read_block(elf, a, kCompareBlock, elf_block);
    for (int i = 0; i < kCompareBlock; ++i) {
      if (hex_block[i] != elf_block[i]) {
        log.write_line(format_text("elf & hex differ @ 0x%X", a + i));
        return 0;
      }
    }
  }
  log.write_line("elf binary data matches hex file");

  const int n = elf_eeprom_data(elf, writer.bytes + kEepromWriterHeaderSize, kEepromMaxData);
  if (n != 0) {
    log.write_line(format_text("elf has %d bytes eeprom data", n));
    if (elf.machine == EM_AVR) {
      build_eeprom_writer(writer, writer.bytes + kEepromWriterHeaderSize, n,
                          boards.bootloader_word_address(code_size));
    } else {
      // The writer is AVR code: at flash address 0 of any other board it would leave the board
      // without a working program.
      log.write_line("eeprom data not written: the EEPROM writer runs only on AVR boards");
    }
  }
  return code_size;
}

}  // namespace zobrin
