#include "elf_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "string_printf.h"

namespace zobrin {

namespace {

// These three sizes are both what elf_parse demands of the header's size fields and the strides it
// then walks the tables with, so a table is read only when its entries have exactly this layout.
constexpr std::size_t kEhSize = 52;
constexpr std::size_t kShEntSize = 40;
constexpr std::size_t kPhEntSize = 32;

// Byte order is decided once, here; callers have checked that the field lies in the buffer.
struct Reader {
  const std::uint8_t* p;
  bool big;
  std::uint16_t u16(std::size_t at) const {
    return big ? static_cast<std::uint16_t>(p[at] << 8 | p[at + 1])
               : static_cast<std::uint16_t>(p[at + 1] << 8 | p[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    // Widening to 32 unsigned bits before shifting keeps a top byte of 0x80 or more out of the
    // sign bit of an int. The bytes 12 34 56 78 give 0x12345678 when big is set and 0x78563412
    // otherwise.
    const std::uint32_t b0 = p[at], b1 = p[at + 1], b2 = p[at + 2], b3 = p[at + 3];
    return big ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
  }
};

// True when offset .. offset+size lies inside a buffer of total bytes (no overflow).
bool inside(std::uint64_t offset, std::uint64_t size, std::size_t total) {
  // The subtraction runs only once offset <= total holds, so it cannot wrap. With total 4096,
  // offset 4090 and size 10, 10 <= 6 fails; an empty range at offset 4096 still counts as inside.
  return offset <= total && size <= total - offset;
}

// The NUL-terminated name at offset in table, bounded by the table; the remaining bytes when
// no NUL follows.
std::string_view bounded_name(std::span<const std::uint8_t> table, std::uint32_t offset) {
  if (offset >= table.size()) return {};
  const auto* start = table.data() + offset;
  const std::size_t rest = table.size() - offset;
  const void* nul = std::memchr(start, 0, rest);
  // A result that reaches exactly to the end of the table means no NUL was found; elf_parse uses
  // that to tell a cut-off name from a whole one.
  const std::size_t n =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start) : rest;
  return {reinterpret_cast<const char*>(start), n};
}

// Calls f(name, value) for every symbol whose name lies inside the string table; stops early
// when f returns false.
template <typename F>
void for_each_symbol(const ElfFile& elf, F f) {
  const ElfSection* symtab = elf_find_section(elf, ".symtab");
  const ElfSection* strtab = elf_find_section(elf, ".strtab");
  // A stripped file has no symbols to offer and simply produces no calls; callers see that as an
  // empty set, not as an error.
  if (!symtab || !strtab) return;
  const Reader r{symtab->data.data(), elf.big_endian};
  // Each symbol entry takes 16 bytes, with the name offset at 0 and the value at 4. An incomplete
  // last entry is ignored: 40 bytes of table yield the entries at 0 and 16, and the remaining 8
  // are not read.
  for (std::size_t at = 0; at + 16 <= symtab->data.size(); at += 16) {
    const std::uint32_t name = r.u32(at);
    if (name >= strtab->data.size()) continue;
    if (!f(bounded_name(strtab->data, name), r.u32(at + 4))) return;
  }
}

// The number after "__vector_": false when no digits follow; value saturates above 63.
bool vector_number(std::string_view rest, int& value) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') return false;
  int v = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    // Clamping at every step keeps v * 10 at 10000 or less, so a long run of digits cannot
    // overflow int, and the result still lands outside 0-63.
    v = std::min(v * 10 + (rest[i] - '0'), 1000);
  }
  value = negative ? -v : v;
  return true;
}

// The AVR signature: the "__vector_N" set and the last "__stack"; false for a vector number
// outside 0-63.
bool avr_signature(const ElfFile& elf, std::uint64_t& vectors, std::uint32_t& stack) {
  bool refused = false;
  for_each_symbol(elf, [&](std::string_view name, std::uint32_t value) {
    constexpr std::string_view kVector = "__vector_";
    if (name == "__stack") {
      stack = value;
    } else if (name.starts_with(kVector)) {
      int n = 0;
      if (vector_number(name.substr(kVector.size()), n)) {
        // This range check has to precede the shift below, because shifting a 64-bit value by 64
        // or more, or by a negative count, is undefined. Vectors 0 and 5 together give the mask
        // 0x21.
        if (n < 0 || n > 63) {
          refused = true;
          // Returning false ends the symbol walk at once; refused carries the reason out of the
          // lambda.
          return false;
        }
        vectors |= std::uint64_t{1} << n;
      }
    }
    return true;
  });
  return !refused;
}

// The ARM signature: the last "_estack"; false when there is none.
bool arm_signature(const ElfFile& elf, std::uint32_t& estack) {
  // A separate flag is needed because 0 is a possible symbol value and cannot stand for "not
  // found".
  bool found = false;
  for_each_symbol(elf, [&](std::string_view name, std::uint32_t value) {
    if (name == "_estack") {
      estack = value;
      found = true;
    }
    return true;
  });
  return found;
}

// A segment that only reserves memory has no file bytes to place, so it must neither count as data
// nor overwrite the fill in a block.
bool loads_data(const ElfSegment& s) { return s.type == PT_LOAD && s.file_size != 0; }

// What lies outside the file. Of several, the one that starts first is kept: in a file cut
// short, that is where the cut falls (or the first thing after it).
struct Overrun {
  enum class Kind { none, section_table, section, program_table, segment };
  Kind kind = Kind::none;
  std::uint64_t offset = 0, size = 0;
  int index = 0;
  void note(Kind k, std::uint64_t at, std::uint64_t bytes, int i = 0) {
    // The first finding is taken whatever its offset; after that only a strictly smaller one
    // replaces it. On a tie the earlier note stays, so a section at 0x1000 is reported rather than
    // a segment noted later at the same offset.
    if (kind != Kind::none && at >= offset) return;
    kind = k;
    offset = at;
    size = bytes;
    index = i;
  }
};

std::string section_type_name(std::uint32_t type) {
  // The position in the array is the sh_type value itself, so the order must not change. Type 8
  // gives "SHT_NOBITS", and 14 falls through to "sh_type 0xE".
  static const char* const kNames[] = {"SHT_NULL",   "SHT_PROGBITS", "SHT_SYMTAB",  "SHT_STRTAB",
                                       "SHT_RELA",   "SHT_HASH",     "SHT_DYNAMIC", "SHT_NOTE",
                                       "SHT_NOBITS", "SHT_REL",      "SHT_SHLIB",   "SHT_DYNSYM"};
  if (type < std::size(kNames)) return kNames[type];
  return format_text("sh_type 0x%X", static_cast<unsigned>(type));
}

std::string segment_type_name(std::uint32_t type) {
  // Indexed by p_type in the same way, with room for 0 to 6; larger values are printed in
  // hexadecimal.
  static const char* const kNames[] = {"PT_NULL", "PT_LOAD",  "PT_DYNAMIC", "PT_INTERP",
                                       "PT_NOTE", "PT_SHLIB", "PT_PHDR"};
  if (type < std::size(kNames)) return kNames[type];
  return format_text("p_type 0x%X", static_cast<unsigned>(type));
}

// "section header table at 0x1F40, 52 entries of 40 bytes, runs past the end of the
// 4096-byte file", and the like for the other kinds.
std::string overrun_text(const Overrun& o, const ElfFile& elf) {
  std::string what;
  switch (o.kind) {
    case Overrun::Kind::section_table:
      what = format_text("section header table at 0x%llX, %u entries of %u bytes,",
                         static_cast<unsigned long long>(o.offset),
                         static_cast<unsigned>(elf.shnum), static_cast<unsigned>(kShEntSize));
      break;
    case Overrun::Kind::program_table:
      what = format_text("program header table at 0x%llX, %u entries of %u bytes,",
                         static_cast<unsigned long long>(o.offset),
                         static_cast<unsigned>(elf.phnum), static_cast<unsigned>(kPhEntSize));
      break;
    case Overrun::Kind::section: {
      const ElfSection& s = elf.sections[o.index];
      const std::string type = section_type_name(s.type);
      // The name is empty when the name table was unusable or the name could not be resolved; the
      // type then stands alone in the parentheses.
      const std::string name = s.name.empty() ? type : std::string(s.name) + ", " + type;
      what = format_text("section %d (%s) at 0x%llX, %llu bytes,", o.index, name.c_str(),
                         static_cast<unsigned long long>(o.offset),
                         static_cast<unsigned long long>(o.size));
      break;
    }
    case Overrun::Kind::segment:
      what = format_text("segment %d (%s) at 0x%llX, %llu bytes,", o.index,
                         segment_type_name(elf.segments[o.index].type).c_str(),
                         static_cast<unsigned long long>(o.offset),
                         static_cast<unsigned long long>(o.size));
      break;
    case Overrun::Kind::none:
      return {};
  }
  // For a 4096-byte file, a range at offset 4000 or 4096 "runs" past the end, while one at 4097
  // "starts" past it.
  return format_text("%s %s past the end of the %llu-byte file", what.c_str(),
                     o.offset > elf.bytes.size() ? "starts" : "runs",
                     static_cast<unsigned long long>(elf.bytes.size()));
}

}  // namespace

ElfStatus elf_parse(std::span<const std::uint8_t> bytes, ElfFile& elf) {
  elf = ElfFile{};
  elf.bytes = bytes;
  const std::size_t size = bytes.size();
  const std::uint8_t* p = bytes.data();
  const auto fail = [](ElfError kind, std::string message) {
    return Error<ElfError>{kind, std::move(message)};
  };
  if (size < 4 || p[0] != 0x7F || p[1] != 'E' || p[2] != 'L' || p[3] != 'F') {
    std::string got = "got";
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i)
      got += format_text(" %02X", static_cast<unsigned>(p[i]));
    if (size < 4) got = format_text("the %lu-byte file ends", static_cast<unsigned long>(size));
    return fail(ElfError::bad_magic, "invalid magic: expected 7F 45 4C 46, but " + got);
  }
  if (size < 5) {
    return fail(ElfError::not_32bit,
                "invalid EI_CLASS: expected 1 (ELFCLASS32), but the 4-byte file ends");
  }
  if (p[4] != 1) {
    return fail(ElfError::not_32bit,
                format_text("invalid EI_CLASS: expected 1 (ELFCLASS32), but got %u",
                            static_cast<unsigned>(p[4])));
  }
  if (size < 6 || (p[5] != 1 && p[5] != 2)) {
    const std::string got = size < 6 ? std::string("the 5-byte file ends")
                                     : format_text("got %u", static_cast<unsigned>(p[5]));
    return fail(ElfError::bad_encoding,
                "invalid EI_DATA: expected 1 (ELFDATA2LSB) or 2 (ELFDATA2MSB), but " + got);
  }
  if (size < kEhSize) {
    return fail(ElfError::outside_file, "ELF header of " + std::to_string(kEhSize) +
                                            " bytes runs past the end of the " +
                                            std::to_string(size) + "-byte file");
  }
  elf.big_endian = p[5] == 2;
  const Reader r{p, elf.big_endian};
  const auto field = [&](ElfError kind, const char* name, std::size_t at, unsigned expected,
                         const char* meaning) -> std::optional<Error<ElfError>> {
    const unsigned got = r.u16(at);
    if (got == expected) return std::nullopt;
    return fail(kind,
                format_text("invalid %s: expected %u%s, but got %u", name, expected, meaning, got));
  };
  if (auto e = field(ElfError::not_executable, "e_type", 16, 2, " (ET_EXEC)")) return *e;
  if (auto e = field(ElfError::bad_ehsize, "e_ehsize", 40, kEhSize, "")) return *e;
  if (auto e = field(ElfError::bad_shentsize, "e_shentsize", 46, kShEntSize, "")) return *e;
  if (auto e = field(ElfError::bad_phentsize, "e_phentsize", 42, kPhEntSize, "")) return *e;
  elf.machine = r.u16(18);
  elf.phoff = r.u32(28);
  elf.shoff = r.u32(32);
  elf.phnum = r.u16(44);
  elf.shnum = r.u16(48);
  elf.shstrndx = r.u16(50);

  // Every table and range is checked, so that what lies outside can be told where it starts.
  Overrun outside;
  int section_count = std::min<int>(elf.shnum, kElfMaxSections);
  if (section_count > 0 && !inside(elf.shoff, std::uint64_t{kShEntSize} * section_count, size)) {
    outside.note(Overrun::Kind::section_table, elf.shoff,
                 std::uint64_t{kShEntSize} * section_count);
    section_count = 0;
  }
  for (int i = 0; i < section_count; ++i) {
    const std::size_t at = elf.shoff + kShEntSize * static_cast<std::size_t>(i);
    ElfSection& s = elf.sections[i];
    s.name_offset = r.u32(at);
    s.type = r.u32(at + 4);
    s.flags = r.u32(at + 8);
    s.address = r.u32(at + 12);
    s.offset = r.u32(at + 16);
    s.size = r.u32(at + 20);
    s.link = r.u32(at + 24);
    s.info = r.u32(at + 28);
    s.alignment = r.u32(at + 32);
    s.entry_size = r.u32(at + 36);
    // Sections without file bytes (the null section, .bss) may name any range.
    if (s.type != 0 && s.type != SHT_NOBITS) {
      if (inside(s.offset, s.size, size)) {
        s.data = bytes.subspan(s.offset, s.size);
      } else {
        outside.note(Overrun::Kind::section, s.offset, s.size, i);
      }
    }
  }
  elf.section_count = section_count;

  if (elf.shstrndx != 0 && elf.shstrndx < section_count) {
    const std::span<const std::uint8_t> names = elf.sections[elf.shstrndx].data;
    if (!names.empty()) {
      for (int i = 0; i < section_count; ++i) {
        ElfSection& s = elf.sections[i];
        if (s.name_offset >= names.size()) continue;
        const std::string_view name = bounded_name(names, s.name_offset);
        // A name that runs off the end of its table is not a name.
        if (s.name_offset + name.size() < names.size()) s.name = name;
      }
    }
  }

  int segment_count = std::min<int>(elf.phnum, kElfMaxSegments);
  if (segment_count > 0 && !inside(elf.phoff, std::uint64_t{kPhEntSize} * segment_count, size)) {
    outside.note(Overrun::Kind::program_table, elf.phoff,
                 std::uint64_t{kPhEntSize} * segment_count);
    segment_count = 0;
  }
  int unmatched = -1;  // the first segment that starts at no section
  for (int i = 0; i < segment_count; ++i) {
    const std::size_t at = elf.phoff + kPhEntSize * static_cast<std::size_t>(i);
    ElfSegment& g = elf.segments[i];
    g.type = r.u32(at);
    g.offset = r.u32(at + 4);
    g.virtual_address = r.u32(at + 8);
    g.physical_address = r.u32(at + 12);
    g.file_size = r.u32(at + 16);
    g.memory_size = r.u32(at + 20);
    g.flags = r.u32(at + 24);
    g.alignment = r.u32(at + 28);
    if (!inside(g.offset, g.file_size, size)) {
      outside.note(Overrun::Kind::segment, g.offset, g.file_size, i);
      continue;
    }
    g.data = bytes.subspan(g.offset, g.file_size);
    bool matched = false;
    for (int k = 0; k < section_count && !matched; ++k)
      matched = elf.sections[k].offset == g.offset;
    if (!matched && unmatched < 0) unmatched = i;
  }
  elf.segment_count = segment_count;
  if (outside.kind != Overrun::Kind::none)
    return fail(ElfError::outside_file, overrun_text(outside, elf));
  if (unmatched >= 0) {
    return fail(ElfError::segment_without_section,
                format_text("segment %d (%s) at 0x%X starts at no section's sh_offset", unmatched,
                            segment_type_name(elf.segments[unmatched].type).c_str(),
                            static_cast<unsigned>(elf.segments[unmatched].offset)));
  }
  return {};
}

// The pointer refers into elf and goes stale when that record is parsed into again or destroyed.
// Unresolved names are empty, so searching for an empty name finds the first nameless section.
const ElfSection* elf_find_section(const ElfFile& elf, std::string_view name) {
  for (int i = 0; i < elf.section_count; ++i) {
    if (elf.sections[i].name == name) return &elf.sections[i];
  }
  return nullptr;
}

const char* elf_parse_error_text(ElfError error) {
  switch (error) {
    case ElfError::bad_magic:
      return "not an ELF file (bytes 0-3 are not 0x7F 'E' 'L' 'F')";
    case ElfError::not_32bit:
      return "not a 32-bit ELF file (class is not 1)";
    case ElfError::bad_encoding:
      return "unknown byte order (data encoding is neither 1 nor 2)";
    case ElfError::not_executable:
      return "not an executable (e_type is not 2)";
    case ElfError::bad_ehsize:
      return "unexpected ELF header size (e_ehsize is not 52)";
    case ElfError::bad_shentsize:
      return "unexpected section header size (e_shentsize is not 40)";
    case ElfError::bad_phentsize:
      return "unexpected program header size (e_phentsize is not 32)";
    case ElfError::segment_without_section:
      return "a program header's p_offset is the sh_offset of no section";
    case ElfError::outside_file:
      return "a header, table, name or range lies outside the file";
  }
  return "unknown error";
}

// An ARM file passes 0 as its vector mask. An AVR file without symbols still reaches lookup, with
// 0 for both values, so lookup must be ready to answer that.
int elf_code_size(const ElfFile& elf, ElfBoardLookup lookup) {
  std::uint64_t vectors = 0;
  std::uint32_t stack = 0;
  switch (elf.machine) {
    case EM_AVR:
      if (!avr_signature(elf, vectors, stack)) return 0;
      break;
    case EM_ARM:
      if (!arm_signature(elf, stack)) return 0;
      break;
    default:
      return 0;
  }
  return lookup(elf.machine, vectors, stack);
}

bool elf_has_data(const ElfFile& elf, std::uint32_t address, std::uint32_t length) {
  // The end is exclusive and held in 64 bits, so a range near the top of the address space does
  // not wrap: 0xFFFFFFF0 plus 0x20 gives 0x100000010.
  const std::uint64_t first = address, end = std::uint64_t{address} + length;
  for (int i = 0; i < elf.segment_count; ++i) {
    const ElfSegment& s = elf.segments[i];
    if (!loads_data(s)) continue;
    const std::uint64_t start = s.physical_address;
    // Touching ranges do not overlap: a segment of 0x20 bytes at 0x100 stops at 0x120 and does not
    // count for a range that begins there.
    if (start < end && start + s.file_size > first) return true;
  }
  return false;
}

void elf_read_block(const ElfFile& elf, std::uint32_t address, std::uint32_t length,
                    std::uint8_t* out) {
  // The fill must come first; segments are then laid over it in table order, and gaps between them
  // keep 0xFF.
  std::memset(out, 0xFF, length);
  const std::uint64_t first = address, end = std::uint64_t{address} + length;
  for (int i = 0; i < elf.segment_count; ++i) {
    const ElfSegment& s = elf.segments[i];
    if (!loads_data(s)) continue;
    const std::uint64_t start = s.physical_address;
    const std::uint64_t stop = start + s.file_size;
    // This overlap test is what keeps the subtractions below from wrapping: it guarantees from <
    // file_size in one branch and to < length in the other.
    if (!(start < end && stop > first)) continue;
    // The segment begins before the block, so its head is skipped. For a block at 0x100 of 0x80
    // bytes and a segment at 0xF0 of 0x40, from is 0x10 and 0x30 bytes go to the start of out.
    if (start < first) {
      const std::uint64_t from = first - start;
      const std::uint64_t n = std::min<std::uint64_t>(s.file_size - from, length);
      std::memcpy(out, s.data.data() + from, n);
    } else {
      // The segment begins inside the block, so its tail may be cut. For the same block and a
      // segment at 0x160 of 0x40 bytes, to is 0x60 and only 0x20 bytes fit.
      const std::uint64_t to = start - first;
      const std::uint64_t n = std::min<std::uint64_t>(s.file_size, length - to);
      std::memcpy(out + to, s.data.data(), n);
    }
  }
}

int elf_eeprom_data(const ElfFile& elf, std::uint8_t* out, int maximum) {
  for (int i = 0; i < elf.section_count; ++i) {
    const ElfSection& s = elf.sections[i];
    if ((s.flags & SHF_ALLOC) && s.name == ".eeprom") {
      // A negative maximum becomes 0 before the unsigned comparison, where it would otherwise turn
      // into a huge limit. In that case out is not touched.
      const int n = static_cast<int>(std::min<std::size_t>(s.data.size(), std::max(maximum, 0)));
      if (n > 0) std::memcpy(out, s.data.data(), n);
      // The search ends at the first match even if it holds no bytes; a later section of the same
      // name is not tried.
      return n;
    }
  }
  return 0;
}

}  // namespace zobrin
