// The ELF cross-check run when programming starts, and the EEPROM-writer image it builds.
#pragma once
#include <cstdint>
#include <string>

namespace zobrin {

class LogSink;

inline constexpr int kEepromWriterCodeSize = 52;
inline constexpr int kEepromWriterHeaderSize = 56;
inline constexpr int kEepromMaxData = 16328;
inline constexpr int kEepromWriterMaxSize = kEepromWriterHeaderSize + kEepromMaxData;  // 16384
inline constexpr std::int64_t kElfMaxFileSize = 0x2000000;  // 32 MiB

// The AVR routine that copies the image's EEPROM bytes and jumps to the bootloader.
extern const std::uint8_t kEepromWriterCode[kEepromWriterCodeSize];

// Written to flash address 0 before the program when the ELF file carries EEPROM data.
struct EepromWriterImage {
  std::uint8_t bytes[kEepromWriterMaxSize];
  int length;        // 0: nothing to write; else 56 + n
  int write_offset;  // advanced by the programming operation
};

// The process's single writer image (static storage).
EepromWriterImage& eeprom_writer_image();

// Bootloader word address for a code size: 0xFE00 (0x1FC00), 0x7E00 (0xFC00), 0x3F00 (0x7E00),
// 0x1F00 for any other.
int bootloader_word_address(int code_size);

// Fills image with the writer routine, bootloader word address, count and data (count clamped
// to 0..16328); length = count + 56 (0 when count is 0), write offset 0.
void build_eeprom_writer(EepromWriterImage& image, int code_size, const std::uint8_t* data,
                         int count);

// Copies length bytes of the writer image from offset into out, 0xFF past its length (for the
// last block). Writes nothing when length is negative.
void eeprom_writer_read_block(const EepromWriterImage& image, int offset, int length,
                              std::uint8_t* out);

// The ELF path beside a HEX file: dir + name without ".hex"/".HEX" + ".elf"; empty when the
// name ends in neither (case-sensitive).
std::string elf_path_for(const std::string& dir, const std::string& hex_name);

// Checks the ELF file beside the current HEX file (dir ends in its separator) against the
// FirmwareImage already loaded from it. Returns the code size of the board it was built for when
// it exists, is understood, names a known board and matches the image; 0 otherwise. Empties the
// EepromWriterImage and rebuilds it from an allocated ".eeprom" section of a matching AVR file;
// other machines' EEPROM data are logged and not written.
int check_elf_file(const std::string& dir, const std::string& file, LogSink& log);

}  // namespace zobrin
