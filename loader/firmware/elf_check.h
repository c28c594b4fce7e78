// The ELF cross-check run when programming starts, and the EEPROM-writer image it builds.
#pragma once
#include <cstdint>
#include <string>

#include "elf_reader.h"

namespace zobrin {

class LogSink;
struct FirmwareImage;

inline constexpr int kEepromWriterCodeSize = 52;
inline constexpr int kEepromWriterHeaderSize = 56;
inline constexpr int kEepromMaxData = 16328;
inline constexpr int kEepromWriterMaxSize = kEepromWriterHeaderSize + kEepromMaxData;  // 16384
inline constexpr std::int64_t kElfMaxFileSize = 0x2000000;                             // 32 MiB

// The AVR routine that copies the image's EEPROM bytes and jumps to the bootloader.
extern const std::uint8_t kEepromWriterCode[kEepromWriterCodeSize];

// Written to flash address 0 before the program when the ELF file carries EEPROM data.
struct EepromWriterImage {
  std::uint8_t bytes[kEepromWriterMaxSize];
  int length;        // 0: nothing to write; else 56 + n
  int write_offset;  // advanced by the programming operation
};

// Fills image with the writer routine, count and data (count clamped to 0..16328) and the word
// address the writer jumps to when done; length = count + 56 (0 when count is 0), write offset 0.
void build_eeprom_writer(EepromWriterImage& image, const std::uint8_t* data, int count,
                         int bootloader_word_address);

// Copies length bytes of the writer image from offset into out, 0xFF past its length (for the
// last block). Writes nothing when length is negative.
void eeprom_writer_read_block(const EepromWriterImage& image, int offset, int length,
                              std::uint8_t* out);

// The ELF path beside a HEX file: dir + name without ".hex"/".HEX" + ".elf"; empty when the
// name ends in neither (case-sensitive).
std::string elf_path_for(const std::string& dir, const std::string& hex_name);

// What the check asks about board models; the loader answers from its board table.
struct ElfBoardRules {
  ElfBoardLookup code_size_for;                   // the board an ELF signature names
  int (*bootloader_word_address)(int code_size);  // the EEPROM writer's jump target
};

// Checks the ELF file beside the current HEX file (dir ends in its separator) against image,
// already loaded from it. Gives the code size of the board it was built for when it exists, is
// understood, names a known board and matches the image; 0 when it is missing, unreadable, names
// no board or does not match; elf_parse's error for a file that was read but not understood.
// Empties writer and rebuilds it from an allocated ".eeprom" section of a matching AVR file;
// other machines' EEPROM data are logged and not written.
Result<int, ElfError> check_elf_file(const FirmwareImage& image, EepromWriterImage& writer,
                                     const std::string& dir, const std::string& file,
                                     const ElfBoardRules& boards, LogSink& log);

}  // namespace zobrin
