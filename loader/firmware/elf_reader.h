// ELF32 reader: headers, section and program-header tables of an executable of either byte
// order, kept in fixed tables that point into the caller's buffer. Every offset, size and count
// is checked against the buffer before use.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "elf_machine.h"
#include "result.h"

namespace zobrin {

inline constexpr int kElfMaxSections = 128;
inline constexpr int kElfMaxSegments = 64;

inline constexpr std::uint32_t PT_LOAD = 1;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHF_ALLOC = 0x2;

// Why elf_parse refused a file; the values are the codes its log line shows.
enum class ElfError : int {
  bad_magic = -1,
  not_32bit = -2,
  bad_encoding = -3,
  not_executable = -4,
  bad_ehsize = -5,
  bad_shentsize = -6,
  bad_phentsize = -7,
  segment_without_section = -8,
  outside_file = -9,  // a header, table, name or range points outside the buffer
};

using ElfStatus = Status<ElfError>;

struct ElfSection {
  std::span<const std::uint8_t> data;  // the section's bytes; empty for SHT_NOBITS
  std::uint32_t name_offset = 0;       // sh_name
  std::string_view name;               // empty when it cannot be resolved
  std::uint32_t type = 0, flags = 0, address = 0, offset = 0, size = 0, link = 0, info = 0,
                alignment = 0, entry_size = 0;
};

struct ElfSegment {
  std::uint32_t type = 0, offset = 0, virtual_address = 0, physical_address = 0, file_size = 0,
                memory_size = 0, flags = 0, alignment = 0;
  std::span<const std::uint8_t> data;  // the segment's file bytes (file_size of them)
};

// The parsed file. Valid only while the buffer given to elf_parse lives.
struct ElfFile {
  std::span<const std::uint8_t> bytes;
  bool big_endian = false;
  std::uint16_t machine = 0;  // e_machine
  std::uint32_t shoff = 0, phoff = 0;
  std::uint16_t shnum = 0, phnum = 0, shstrndx = 0;
  std::array<ElfSection, kElfMaxSections> sections{};
  int section_count = 0;
  std::array<ElfSegment, kElfMaxSegments> segments{};
  int segment_count = 0;
};

// Reads the headers and both tables of bytes into elf. On failure, the first failing test's
// error, in the order of ElfError's codes (-1 to -7), then outside_file, then
// segment_without_section. Its message names the field and the value found ("invalid e_type:
// expected 2 (ET_EXEC), but got 1"); for outside_file, which table, section or segment it is,
// with its offset and size against the file's ("section header table at 0x1F40, 52 entries of
// 40 bytes, runs past the end of the 4096-byte file"; of several outside, the one that starts
// first).
ElfStatus elf_parse(std::span<const std::uint8_t> bytes, ElfFile& elf);

// What each kind of failure means, in general terms, for a log line.
const char* elf_parse_error_text(ElfError error);

// Code size of the board whose symbols these are (machine, AVR vector mask, the stack symbol's
// value), 0 for none. The loader's board table answers it; the reader knows no boards.
using ElfBoardLookup = int (*)(std::uint16_t machine, std::uint64_t vectors, std::uint32_t stack);

// The board code size deduced from the symbols (AVR: "__stack" and the "__vector_N" set; ARM:
// "_estack") through lookup, or 0 when they name no board.
int elf_code_size(const ElfFile& elf, ElfBoardLookup lookup);

// The first section whose name is exactly name, or nullptr.
const ElfSection* elf_find_section(const ElfFile& elf, std::string_view name);

// Whether a loadable segment with file data overlaps address .. address+length-1 (by physical
// address).
bool elf_has_data(const ElfFile& elf, std::uint32_t address, std::uint32_t length);

// Fills out[0 .. length-1] with the loadable segments' bytes for that range (later segments win),
// 0xFF elsewhere.
void elf_read_block(const ElfFile& elf, std::uint32_t address, std::uint32_t length,
                    std::uint8_t* out);

// Copies up to maximum bytes of the first allocated ".eeprom" section into out; returns the
// count, 0 when there is none.
int elf_eeprom_data(const ElfFile& elf, std::uint8_t* out, int maximum);

}  // namespace zobrin
