// The ELF reader and the cross-check against the HEX image, on the real toolchains' files and
// on copies of them broken byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "elf_check.h"
#include "elf_reader.h"
#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"
#include "test_files.h"

namespace zobrin {
namespace {

// Checks the ELF reader and the comparison of an ELF file with a loaded HEX image, using fixture
// files and patched copies of them. The check tests follow one path: read_intel_hex fills the
// shared test::image(), then check_elf_file looks for the ELF file beside the HEX name, compares
// the two and sets the shared test::writer(). Both objects outlive a single test, so the HEX file
// has to be loaded before the check runs. Pair supplies scratch copies under chosen names, while
// the parser tests patch header bytes with put16 and put32 and hand the buffer to elf_parse.
struct RealProgram {
  const char* stem;  // under firmware/
  int code_size;
  // Zero means that neither the eeprom log line nor an EEPROM-writer image is expected.
  int eeprom_bytes;
};

// The part of a stem after the slash becomes the test's name, so a new row needs one that is
// unique here and made of letters, digits and underscores, as GoogleTest demands.
const RealProgram kPrograms[] = {
    {"avr/at90usb162", 0x3E00, 16},   {"avr/atmega32u4", 0x7E00, 10},
    {"avr/at90usb646", 0xFC00, 100},  {"avr/at90usb1286", 0x1FC00, 301},
    {"arm/mk20dx128", 0x20000, 0},    {"arm/mk20dx256", 0x40000, 0},
    {"arm/mk20dx256_be", 0x40000, 0}, {"arm/mk64fx512", 0x80000, 0},
    {"arm/mk66fx1m0", 0x100000, 0},   {"arm/mkl26z64", 0xF800, 0},
};

// Keeps the slash at the end, because the directory is joined to the file name as it stands:
// "avr/at90usb646" gives the fixture path of "firmware/avr/". Callers that want just the directory
// pass a dummy name, as in "avr/x".
std::string dir_of(const std::string& stem) {
  return test::fixture("firmware/" + stem.substr(0, stem.find('/') + 1));
}
// Without a slash find gives npos, npos + 1 wraps to 0, and the whole stem comes back.
std::string name_of(const std::string& stem) { return stem.substr(stem.find('/') + 1); }

class RealPrograms : public ::testing::TestWithParam<RealProgram> {};

TEST_P(RealPrograms, GiveTheirBoardAndMatchTheirHex) {
  const RealProgram& p = GetParam();
  CapturedLog log;
  ASSERT_GT(
      read_intel_hex(test::image(), test::fixture("firmware/" + std::string(p.stem) + ".hex"), log),
      0);
  // Drops what the HEX reader logged, so that the full comparison of lines below sees the check's
  // output alone.
  log.lines.clear();
  // An error result turns into -1, which matches no code size in the table, so one comparison
  // covers both failure and a wrong size.
  EXPECT_EQ(check_elf_file(test::image(), test::writer(), dir_of(p.stem), name_of(p.stem) + ".hex",
                           test::kBoardTable, log)
                .value_or(-1),
            p.code_size);
  // The order matters: the size is logged first, then the match, then the EEPROM count.
  std::vector<std::string> expected = {"elf size appears to be " + std::to_string(p.code_size),
                                       "elf binary data matches hex file"};
  if (p.eeprom_bytes)
    expected.push_back("elf has " + std::to_string(p.eeprom_bytes) + " bytes eeprom data");
  EXPECT_EQ(log.lines, expected);
  const EepromWriterImage& w = test::writer();
  // The writer image is 56 bytes of code and parameters followed by the data, so 16 data bytes
  // give 72. Programs without EEPROM data must leave it at 0, even when the program tested before
  // them filled it.
  EXPECT_EQ(w.length, p.eeprom_bytes ? p.eeprom_bytes + 56 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealPrograms, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return name_of(info.param.stem); });

// The eeprom_length here is that of the whole writer image: 66 is the 56 leading bytes plus 10 of
// data.
TEST(ElfCheck, DemoSketches) {
  struct {
    const char* hex;
    int code_size, eeprom_length;
  } cases[] = {{"blink.hex", 0x7E00, 66}, {"blink_zobrin32.hex", 0x40000, 0}};
  for (const auto& c : cases) {
    CapturedLog log;
    ASSERT_GT(read_intel_hex(test::image(), test::fixture(std::string("demo/") + c.hex), log), 0);
    EXPECT_EQ(check_elf_file(test::image(), test::writer(), test::fixture("demo/"), c.hex,
                             test::kBoardTable, log)
                  .value_or(-1),
              c.code_size)
        << c.hex;
    EXPECT_TRUE(log.has("elf binary data matches hex file"));
    EXPECT_EQ(test::writer().length, c.eeprom_length);
  }
}

// Takes the writer image apart: 52 bytes of fixed code, 4 bytes of parameters, then the data from
// offset 56.
TEST(ElfCheck, EepromWriterImageOfAZobrinPlusPlus10Program) {
  CapturedLog log;
  ASSERT_GT(read_intel_hex(test::image(), test::fixture("firmware/avr/at90usb646.hex"), log), 0);
  ASSERT_EQ(check_elf_file(test::image(), test::writer(), dir_of("avr/x"), "at90usb646.hex",
                           test::kBoardTable, log)
                .value_or(-1),
            0xFC00);
  const EepromWriterImage& w = test::writer();
  // 56 + 100 bytes of EEPROM data.
  ASSERT_EQ(w.length, 156);
  EXPECT_EQ(w.write_offset, 0);
  EXPECT_EQ(std::memcmp(w.bytes, kEepromWriterCode, 52), 0);
  // Two little-endian 16-bit values. 00 7E is 0x7E00, the bootloader's word address, which is the
  // code size 0xFC00 divided by 2; 64 00 is 100, the number of data bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(w.bytes + 52, w.bytes + 56),
            (std::vector<std::uint8_t>{0x00, 0x7E, 0x64, 0x00}));
  // The data are the .eeprom section's bytes (the pattern table and the blink count).
  const auto bytes = test::read_bytes(test::fixture("firmware/avr/at90usb646.elf"));
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  const ElfSection* eeprom = elf_find_section(elf, ".eeprom");
  ASSERT_NE(eeprom, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(w.bytes + 56, w.bytes + 156),
            std::vector<std::uint8_t>(eeprom->data.begin(), eeprom->data.end()));
  EXPECT_EQ(std::vector<std::uint8_t>(w.bytes + 56, w.bytes + 60),
            (std::vector<std::uint8_t>{0x5A, 0xA5, 0x3C, 0xC3}));
  std::uint8_t block[256];
  // Reads image offsets 128 to 255 into the start of block. The image's last byte, at offset 155,
  // lands at 155 - 128 = 27, and index 28 is the first one filled with 0xFF.
  eeprom_writer_read_block(w, 128, 128, block);
  EXPECT_EQ(block[27], w.bytes[155]);
  EXPECT_EQ(block[28], 0xFF);  // past the image
}

// The EEPROM data are found and counted, but the writer image stays empty and the log says why.
// The code size is returned all the same, so such data do not make the check fail.
TEST(ElfCheck, ArmEepromDataAreNotWritten) {
  CapturedLog log;
  ASSERT_GT(read_intel_hex(test::image(), test::fixture("firmware/arm/mk20dx256_eeprom.hex"), log),
            0);
  log.lines.clear();
  EXPECT_EQ(check_elf_file(test::image(), test::writer(), dir_of("arm/x"), "mk20dx256_eeprom.hex",
                           test::kBoardTable, log)
                .value_or(-1),
            0x40000);
  EXPECT_TRUE(log.has("elf has 8 bytes eeprom data"));
  EXPECT_TRUE(log.has("eeprom data not written: the EEPROM writer runs only on AVR boards"));
  EXPECT_EQ(test::writer().length, 0);
}

// The extension is accepted in all lower or all upper case; the mixed "Hex" gives an empty path,
// as do another extension and a name without a dot. The new extension is lower case whatever the
// old one was.
TEST(ElfCheck, ElfPathBesideTheHexFile) {
  struct {
    const char* name;
    const char* elf;
  } cases[] = {
      {"blink.hex", "d/blink.elf"},
      {"blink.ino.hex", "d/blink.ino.elf"},
      {"BLINK.HEX", "d/BLINK.elf"},
      {"blink.Hex", ""},
      {"blink.bin", ""},
      {"hex", ""},
      {".hex", "d/.elf"},
  };
  for (const auto& c : cases) EXPECT_EQ(elf_path_for("d/", c.name), c.elf) << c.name;
}

// A fixture pair copied under other names into a scratch directory.
struct Pair {
  test::ScratchDir tmp;
  std::string hex_name;
  // Both copies share the stem, which is how the check finds the ELF file from the HEX name. An
  // empty elf_from leaves the ELF out, for tests of a missing file or those that write their own
  // bytes there. A failed copy throws, which GoogleTest reports as a failure of the test.
  Pair(const std::string& hex_from, const std::string& elf_from, const std::string& stem,
       const char* hex_suffix = ".hex") {
    hex_name = stem + hex_suffix;
    std::filesystem::copy_file(test::fixture(hex_from), tmp.file(hex_name));
    if (!elf_from.empty())
      std::filesystem::copy_file(test::fixture(elf_from), tmp.file(stem + ".elf"));
  }
  // Returns the reader's count of data bytes, so callers test for more than 0 before they go on.
  // Calling it again undoes changes a test made to the shared image.
  int load(LogSink& log) { return read_intel_hex(test::image(), tmp.file(hex_name), log); }
};

// Just the last extension is exchanged: "my.sketch.ino.hex" leads to "my.sketch.ino.elf". The HEX
// suffix varies while the ELF copy stays ".elf", which matters where file names are
// case-sensitive.
TEST(ElfCheck, FindsTheElfOfADottedOrUpperCaseName) {
  for (const char* suffix : {".hex", ".HEX"}) {
    Pair p("firmware/avr/atmega32u4.hex", "firmware/avr/atmega32u4.elf", "my.sketch.ino", suffix);
    CapturedLog log;
    ASSERT_GT(p.load(log), 0);
    EXPECT_EQ(check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name,
                             test::kBoardTable, log)
                  .value_or(-1),
              0x7E00)
        << suffix;
  }
}

// Two kinds of outcome are kept apart. A missing file and files too short for an ELF header (52
// bytes) give the value 0; a file that is parsed and found broken gives an error. Neither writes a
// log line, since the error itself carries the reason.
TEST(ElfCheck, UnusableElfFilesGiveZeroQuietly) {
  struct {
    const char* elf;  // "" for none
    const char* why;
    std::optional<ElfError> error;  // none: never parsed
  } cases[] = {
      {"", "missing", {}},
      {"firmware/hand/zero.elf", "empty", {}},
      {"firmware/hand/short.elf", "51 bytes", {}},
      {"firmware/hand/truncated.elf", "cut in half", ElfError::outside_file},
      {"firmware/hand/shoff_outside.elf", "section table outside", ElfError::outside_file},
      {"firmware/hand/phoff_outside.elf", "program headers outside", ElfError::outside_file},
      {"firmware/hand/section_outside.elf", "section outside", ElfError::outside_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Pair p("firmware/avr/at90usb646.hex", c.elf, "sketch");
    CapturedLog log;
    ASSERT_GT(p.load(log), 0);
    // The HEX reader may have logged, and the quietness tested below is the check's own.
    log.lines.clear();
    const auto checked = check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name,
                                        test::kBoardTable, log);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind, *c.error);
    } else {
      // The -1 tells an error apart from the plain 0 wanted here.
      EXPECT_EQ(checked.value_or(-1), 0);
    }
    EXPECT_TRUE(log.lines.empty());
    // The writer image is shared with tests that fill it, so this also shows that an unusable ELF
    // file does not leave an earlier program's data in place.
    EXPECT_EQ(test::writer().length, 0);
  }
}

TEST(ElfCheck, FifoInPlaceOfTheElfIsPassedOverWithoutWaiting) {
  // An open that waited for a writer would hold the loader's only thread: no greeting, no
  // status, no redraw.
  Pair p("firmware/avr/at90usb646.hex", "", "sketch");
  const std::string fifo = p.tmp.file("sketch.elf");
  ASSERT_TRUE(test::make_fifo(fifo));
  CapturedLog log;
  ASSERT_GT(p.load(log), 0);
  log.lines.clear();
  // Starts at a value the check does not give for a missing file, so the 0 expected below proves
  // that the call ran to its end.
  int result = -1;
  EXPECT_TRUE(test::returns_without_a_writer(fifo, [&] {
    result = check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name,
                            test::kBoardTable, log)
                 .value_or(-1);
  }));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.lines.empty());  // as for a missing ELF file
  EXPECT_EQ(test::writer().length, 0);
}

TEST(ElfCheck, HexThatLacksOrChangesWhatTheElfLoads) {
  // One Pair serves three cases in turn; p.load restores the image between them.
  Pair p("firmware/avr/at90usb646.hex", "firmware/avr/at90usb646.elf", "sketch");
  CapturedLog log;
  ASSERT_GT(p.load(log), 0);
  // One byte different: named by its address.
  test::image().data[0x10] ^= 0x01;
  log.lines.clear();
  EXPECT_EQ(
      check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name, test::kBoardTable, log)
          .value_or(-1),
      0);
  // The size line, 64512 being 0xFC00, comes before the comparison, so it appears even though the
  // result is 0.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"elf size appears to be 64512", "elf & hex differ @ 0x10"}));
  EXPECT_EQ(test::writer().length, 0);

  // A whole block missing from the HEX file: refused without a line.
  ASSERT_GT(p.load(log), 0);
  // Clears the marks of the first 1024 addresses and leaves the data bytes alone: an address
  // counts as present by its mark, not by its value.
  std::memset(test::image().used, 0, 1024);
  log.lines.clear();
  EXPECT_EQ(
      check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name, test::kBoardTable, log)
          .value_or(-1),
      0);
  // The absence of a "differ" line is what sets missing data apart from changed data.
  EXPECT_EQ(log.lines, std::vector<std::string>{"elf size appears to be 64512"});

  // Extra HEX data that the ELF file does not load is not questioned.
  ASSERT_GT(p.load(log), 0);
  // Marks one more address as present without giving it a chosen value, because the comparison
  // runs from the ELF file's data to the HEX image and not the other way round.
  test::image().used[0x8000] = 1;
  EXPECT_EQ(
      check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name, test::kBoardTable, log)
          .value_or(-1),
      0xFC00);
}

TEST(ElfCheck, ElfDataAbove128KibMatchAnyHex) {
  Pair p("firmware/hand/good.hex", "firmware/arm/mk64fx512_high.elf", "sketch");
  CapturedLog log;
  // The HEX file holds a mere 4 data bytes, far fewer than a real program, and the check below
  // still accepts the pair and returns the full 0x80000.
  ASSERT_EQ(p.load(log), 4);
  EXPECT_EQ(
      check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name, test::kBoardTable, log)
          .value_or(-1),
      0x80000);
}

// The log ends after the size line: with a size of 0 the check does not go on to compare the data,
// although the HEX file belongs to a valid program for the same chip.
TEST(ElfCheck, VectorSymbolsOutsideTheTableGiveZero) {
  for (const char* stem : {"atmega32u4_vector43", "atmega32u4_vector64"}) {
    Pair p("firmware/avr/atmega32u4.hex", std::string("firmware/avr/") + stem + ".elf", stem);
    CapturedLog log;
    ASSERT_GT(p.load(log), 0);
    log.lines.clear();
    EXPECT_EQ(check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name,
                             test::kBoardTable, log)
                  .value_or(-1),
              0)
        << stem;
    EXPECT_EQ(log.lines, std::vector<std::string>{"elf size appears to be 0"});
  }
}

// ---- elf_parse on mutated copies of a real file ----

std::vector<std::uint8_t> real_elf(const char* stem = "avr/at90usb646") {
  return test::read_bytes(test::fixture(std::string("firmware/") + stem + ".elf"));
}

// Reads a little-endian value with no bounds check, so at + 3 must lie inside b. The bytes 54 24
// 00 00 give 0x2454.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned first; as a plain int, a byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Overwrites four bytes in place, lowest first, so the file keeps its length and other offsets
// stay valid. Like put16 it suits the little-endian AVR files and not the big-endian ARM one.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// File offset of the header of the section named name in a parsed little-endian file.
std::size_t section_header_at(const ElfFile& elf, std::string_view name) {
  for (int i = 0; i < elf.section_count; ++i) {
    // A section header takes 40 bytes in a 32-bit ELF file. With the table at 0x2778, section 1
    // has its header at 0x2778 + 40 = 0x27A0.
    if (elf.sections[i].name == name) return elf.shoff + 40u * static_cast<unsigned>(i);
  }
  // GoogleTest's ASSERT macros need a function returning void, so a missing section is recorded as
  // a failure and the caller goes on with offset 0.
  ADD_FAILURE() << "no section " << name;
  return 0;
}

TEST(ElfParse, FieldsOfARealFile) {
  const auto bytes = real_elf();
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_FALSE(elf.big_endian);
  EXPECT_EQ(elf.machine, EM_AVR);
  const ElfSection* eeprom = elf_find_section(elf, ".eeprom");
  ASSERT_NE(eeprom, nullptr);
  EXPECT_EQ(eeprom->size, 100u);
  // AVR toolchains give EEPROM data addresses from 0x810000 up, away from flash and RAM.
  EXPECT_EQ(eeprom->address, 0x810000u);
  // A name has to match in full; a prefix of an existing one is not found.
  EXPECT_EQ(elf_find_section(elf, ".eepro"), nullptr);
  EXPECT_GE(elf.segment_count, 1);

  // The same ElfFile is parsed into again, so the results of the AVR file must be replaced, byte
  // order included.
  const auto be = real_elf("arm/mk20dx256_be");
  ASSERT_TRUE(elf_parse(be, elf).ok());
  EXPECT_TRUE(elf.big_endian);
  EXPECT_EQ(elf.machine, EM_ARM);
  // .data is placed by its load (physical) address, right after .text.
  bool data_segment = false;
  for (int i = 0; i < elf.segment_count; ++i) {
    const ElfSegment& s = elf.segments[i];
    // 0x1FFF0000 is where .data lives in RAM while the program runs; its initial values are stored
    // in flash, at the physical address checked here.
    if (s.type == PT_LOAD && s.virtual_address == 0x1FFF0000u) {
      data_segment = true;
      EXPECT_LT(s.physical_address, 0x1000u);
    }
  }
  EXPECT_TRUE(data_segment);
}

struct Mutation {
  const char* name;
  // The table's lambdas capture nothing, which is what lets them convert to this plain function
  // pointer.
  void (*apply)(std::vector<std::uint8_t>&);
  std::optional<ElfError> error;  // none: understood
  // Compared just when an error is expected.
  const char* message = "";
};

// Offsets are those of the 32-bit ELF format. In the file header 28 holds the program header
// table's offset, 32 the section header table's, and 44 and 48 their entry counts. In a section
// header +16 is the offset and +20 the size; in a program header +4 is the offset and +16 the file
// size. Example: shoff_past_end moves the table to 10624 - 39 = 10585, or 0x2959, where not even
// one 40-byte entry fits. The values near 2^32 would wrap round to small numbers if offset and
// size were added in 32 bits.
const Mutation kMutations[] = {
    {"magic", [](auto& b) { b[1] = 'X'; }, ElfError::bad_magic,
     "invalid magic: expected 7F 45 4C 46, but got 7F 58 4C 46"},
    {"class_64", [](auto& b) { b[4] = 2; }, ElfError::not_32bit,
     "invalid EI_CLASS: expected 1 (ELFCLASS32), but got 2"},
    {"encoding", [](auto& b) { b[5] = 3; }, ElfError::bad_encoding,
     "invalid EI_DATA: expected 1 (ELFDATA2LSB) or 2 (ELFDATA2MSB), but got 3"},
    {"relocatable", [](auto& b) { put16(b, 16, 1); }, ElfError::not_executable,
     "invalid e_type: expected 2 (ET_EXEC), but got 1"},
    {"ehsize", [](auto& b) { put16(b, 40, 64); }, ElfError::bad_ehsize,
     "invalid e_ehsize: expected 52, but got 64"},
    {"shentsize", [](auto& b) { put16(b, 46, 64); }, ElfError::bad_shentsize,
     "invalid e_shentsize: expected 40, but got 64"},
    {"phentsize", [](auto& b) { put16(b, 42, 56); }, ElfError::bad_phentsize,
     "invalid e_phentsize: expected 32, but got 56"},
    {"segment_offset_without_section",
     [](auto& b) { put32(b, le32(b, 28) + 4, le32(b, le32(b, 28) + 4) + 1); },
     ElfError::segment_without_section,
     "segment 0 (PT_LOAD) at 0x95 starts at no section's sh_offset"},
    {"shoff_past_end", [](auto& b) { put32(b, 32, static_cast<std::uint32_t>(b.size()) - 39); },
     ElfError::outside_file,
     "section header table at 0x2959, 13 entries of 40 bytes, runs past the end of the "
     "10624-byte file"},
    {"shoff_wraps", [](auto& b) { put32(b, 32, 0xFFFFFFF0u); }, ElfError::outside_file,
     "section header table at 0xFFFFFFF0, 13 entries of 40 bytes, starts past the end of the "
     "10624-byte file"},
    {"shnum_too_many", [](auto& b) { put16(b, 48, 0xFFFF); }, ElfError::outside_file,
     "section header table at 0x2778, 65535 entries of 40 bytes, runs past the end of the "
     "10624-byte file"},
    {"phoff_wraps", [](auto& b) { put32(b, 28, 0xFFFFFFF0u); }, ElfError::outside_file,
     "program header table at 0xFFFFFFF0, 3 entries of 32 bytes, starts past the end of the "
     "10624-byte file"},
    {"section_size_huge", [](auto& b) { put32(b, le32(b, 32) + 40 + 20, 0xFFFFFFFFu); },
     ElfError::outside_file,
     "section 1 (.data, SHT_PROGBITS) at 0x1EA, 4294967295 bytes, runs past the end of the "
     "10624-byte file"},
    {"section_offset_huge", [](auto& b) { put32(b, le32(b, 32) + 40 + 16, 0xFFFFFFF0u); },
     ElfError::outside_file,
     "section 1 (.data, SHT_PROGBITS) at 0xFFFFFFF0, 2 bytes, starts past the end of the "
     "10624-byte file"},
    {"segment_filesz_huge", [](auto& b) { put32(b, le32(b, 28) + 16, 0xFFFFFFF0u); },
     ElfError::outside_file,
     "segment 0 (PT_LOAD) at 0x94, 4294967280 bytes, runs past the end of the 10624-byte file"},
    {"no_segments", [](auto& b) { put16(b, 44, 0); }, {}},
    {"shstrndx_out_of_range", [](auto& b) { put16(b, 50, 0x7FFF); }, {}},
};

class ElfMutations : public ::testing::TestWithParam<Mutation> {};

TEST_P(ElfMutations, ParseResult) {
  auto bytes = real_elf();
  GetParam().apply(bytes);
  ElfFile elf;
  const ElfStatus parsed = elf_parse(bytes, elf);
  if (GetParam().error) {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, *GetParam().error);
    EXPECT_EQ(parsed.error().message, GetParam().message);
  } else {
    // The text after << is evaluated just when the expectation fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(parsed) << parsed.error().message;
  }

  // The check hands the same error on, for the log's lines.
  Pair p("firmware/avr/at90usb646.hex", "", "sketch");
  // The Pair was made without an ELF file, so the patched bytes take the name the check looks for.
  test::write_file(p.tmp.file("sketch.elf"), bytes);
  CapturedLog log;
  ASSERT_GT(p.load(log), 0);
  const auto checked = check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name,
                                      test::kBoardTable, log);
  if (GetParam().error) {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, *GetParam().error);
    EXPECT_EQ(checked.error().message, GetParam().message);
  } else {
    // Asks for the absence of an error and leaves the value open, since a file can be understood
    // without being a usable program.
    EXPECT_TRUE(checked);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, ElfMutations, ::testing::ValuesIn(kMutations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElfParse, EveryFailureCodeHasItsOwnText) {
  std::set<std::string> texts;
  // The failure codes run from -1 down to -9. A new code needs its own text and a lower bound
  // here, and the -10 below must stay the first unused one.
  for (int code = -1; code >= -9; --code) {
    const std::string text = elf_parse_error_text(static_cast<ElfError>(code));
    EXPECT_NE(text, "unknown error") << code;
    // insert reports false in second for a text already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(texts.insert(text).second) << code << ": " << text;
  }
  EXPECT_STREQ(elf_parse_error_text(ElfError::not_executable),
               "not an executable (e_type is not 2)");
  EXPECT_STREQ(elf_parse_error_text(static_cast<ElfError>(-10)), "unknown error");
}

TEST(ElfParse, EveryTruncationIsRefusedOrParsedInsideTheBuffer) {
  const auto bytes = real_elf();
  ElfFile elf;
  // Steps of 7 hit offsets inside fields as well as at their edges. The last cut, at 10619 of
  // 10624 bytes, still removes the end of the last section header.
  for (std::size_t n = 0; n < bytes.size(); n += 7) {
    // A separate vector of exactly n bytes, so that a read past the cut leaves the allocation
    // instead of landing unnoticed in the rest of the file.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_FALSE(elf_parse(cut, elf)) << n;  // the section table sits at the end
  }
}

// A file cut short says what the cut went through: which table, section or segment, where it
// starts, how long it is, and how long the file is.
TEST(ElfParse, ACutFileNamesWhatRunsPastItsEnd) {
  const auto whole = real_elf("avr/atmega32u4");  // 9820 bytes, section headers at 0x2454
  const auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n));
  };
  // Cut inside .symtab (0x1948, 0x620 bytes), the section header table kept after the cut, as
  // a copy that lost part of the middle of the file would have it.
  const auto symtab_cut = [&] {
    // The cut falls at 0x1A48, or 6728. Adding the 13 headers of 40 bytes makes the 7248 bytes
    // named in the expected message.
    const std::size_t at = 0x1948 + 0x100, shoff = le32(whole, 32);
    std::vector<std::uint8_t> b = cut(at);
    b.insert(b.end(), whole.begin() + static_cast<long>(shoff), whole.end());
    // The file header must point at the moved table; otherwise the parser would stop at the table
    // itself and not reach the symbol table, which should end at 0x1948 + 0x620 = 8040.
    put32(b, 32, static_cast<std::uint32_t>(at));
    return b;
  };
  // The messages also fix the order of the tests. The file cut inside the code has lost its
  // section header table too, yet the segment is named, so segments are checked before that table.
  // Example: 0x94 + 0x100 makes a 404-byte file, while segment 0 would end at 148 + 362 = 510.
  const struct {
    const char* where;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"inside the ELF header", cut(30),
       "ELF header of 52 bytes runs past the end of the 30-byte file"},
      {"inside the second program header", cut(52 + 32 + 10),
       "program header table at 0x34, 3 entries of 32 bytes, runs past the end of the 94-byte "
       "file"},
      {"inside the code", cut(0x94 + 0x100),
       "segment 0 (PT_LOAD) at 0x94, 362 bytes, runs past the end of the 404-byte file"},
      {"inside the symbol table", cut(0x1948 + 0x100),
       "section header table at 0x2454, 13 entries of 40 bytes, starts past the end of the "
       "6728-byte file"},
      {"inside the symbol table, section headers kept", symtab_cut(),
       "section 11 (SHT_SYMTAB) at 0x1948, 1568 bytes, runs past the end of the 7248-byte file"},
      {"inside the sixth section header", cut(0x2454 + 5 * 40 + 7),
       "section header table at 0x2454, 13 entries of 40 bytes, runs past the end of the "
       "9507-byte file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ElfFile elf;
    const ElfStatus parsed = elf_parse(c.bytes, elf);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ElfError::outside_file);
    EXPECT_EQ(parsed.error().message, c.reason);
  }
}

TEST(ElfParse, AFileThatEndsInItsIdentificationSaysWhere) {
  const auto bytes = real_elf();
  // The kind of error follows the first byte that is lacking: bytes 0 to 3 are the magic, byte 4
  // the class and byte 5 the data encoding.
  const struct {
    std::size_t size;
    ElfError error;
    const char* message;
  } cases[] = {
      {0, ElfError::bad_magic, "invalid magic: expected 7F 45 4C 46, but the 0-byte file ends"},
      {3, ElfError::bad_magic, "invalid magic: expected 7F 45 4C 46, but the 3-byte file ends"},
      {4, ElfError::not_32bit,
       "invalid EI_CLASS: expected 1 (ELFCLASS32), but the 4-byte file ends"},
      {5, ElfError::bad_encoding,
       "invalid EI_DATA: expected 1 (ELFDATA2LSB) or 2 (ELFDATA2MSB), but the 5-byte file ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ElfFile elf;
    const ElfStatus parsed = elf_parse(std::span(bytes).first(c.size), elf);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, c.error);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ElfParse, NamesThatPointOutsideTheirTableAreEmpty) {
  auto bytes = real_elf();
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  const std::size_t symtab = section_header_at(elf, ".symtab");
  // The first field of a section header is its name's offset in the name table, and this one
  // points far outside. The file still parses; the section is merely nameless, so the symbol
  // lookup finds no table and the code size becomes 0.
  put32(bytes, symtab, 0x00FFFFFF);
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_EQ(elf_find_section(elf, ".symtab"), nullptr);
  EXPECT_EQ(elf_code_size(elf, &elf_signature_code_size), 0);

  // The name table cut just before its last name's NUL: that name is gone, the others stay.
  bytes = real_elf();
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  // The name table's last byte is the NUL of its last string, so a size smaller by one cuts off
  // exactly that terminator.
  const std::uint32_t final_nul = elf.sections[elf.shstrndx].size - 1;
  std::vector<std::string> expected;
  int lost = 0;
  for (int i = 0; i < elf.section_count; ++i) {
    const ElfSection& s = elf.sections[i];
    // Linkers may let names share their endings, so more than one section can end at the same NUL.
    // Going by the end offset finds them all, whatever their order in the header table.
    const bool ends_at_final_nul = !s.name.empty() && s.name_offset + s.name.size() == final_nul;
    lost += ends_at_final_nul;
    // Copied into strings before the next parse overwrites elf.
    expected.emplace_back(ends_at_final_nul ? "" : s.name);
  }
  // Without a section whose name ends there, the comparison below would prove nothing.
  ASSERT_GE(lost, 1);
  // +20 is the size field in the name table's own header.
  put32(bytes, elf.shoff + 40u * elf.shstrndx + 20, final_nul);
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  for (int i = 0; i < elf.section_count; ++i) EXPECT_EQ(elf.sections[i].name, expected[i]) << i;
}

TEST(ElfParse, CodeSizeFromSymbols) {
  auto bytes = real_elf("avr/atmega32u4");
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_EQ(elf_code_size(elf, &elf_signature_code_size), 0x7E00);
  // The same file with another machine number is no known board.
  put16(bytes, 18, 3);
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_EQ(elf_code_size(elf, &elf_signature_code_size), 0);
  // An AVR file without a string table for its symbols.
  bytes = real_elf("avr/atmega32u4");
  // Parsed again from the fresh bytes, because section_header_at takes its offsets from elf.
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  const std::size_t strtab = section_header_at(elf, ".strtab");
  const std::size_t symtab = section_header_at(elf, ".symtab");
  put32(bytes, strtab, le32(bytes, symtab) + 1);  // renames it "symtab"
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_EQ(elf_code_size(elf, &elf_signature_code_size), 0);
}

TEST(ElfParse, EepromSectionWithoutAllocateFlagIsIgnored) {
  auto bytes = real_elf();
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  std::uint8_t out[200];
  EXPECT_EQ(elf_eeprom_data(elf, out, 200), 100);
  // The third argument limits how many bytes are copied: 40 of the 100 here, and none for a
  // negative limit.
  EXPECT_EQ(elf_eeprom_data(elf, out, 40), 40);
  EXPECT_EQ(elf_eeprom_data(elf, out, -5), 0);
  // +8 is the flags field; 0x1 sets the write flag and leaves out the allocate flag, 0x2.
  put32(bytes, section_header_at(elf, ".eeprom") + 8, 0x1);  // write only
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  EXPECT_EQ(elf_eeprom_data(elf, out, 200), 0);

  Pair p("firmware/avr/at90usb646.hex", "", "sketch");
  test::write_file(p.tmp.file("sketch.elf"), bytes);
  CapturedLog log;
  ASSERT_GT(p.load(log), 0);
  EXPECT_EQ(
      check_elf_file(test::image(), test::writer(), p.tmp.dir(), p.hex_name, test::kBoardTable, log)
          .value_or(-1),
      0xFC00);
  // The code still matches, so the check succeeds, but no writer image is made.
  EXPECT_EQ(test::writer().length, 0);
}

TEST(ElfParse, ReadBlockPlacesSegmentsByPhysicalAddress) {
  const auto bytes = real_elf("arm/mk20dx256");
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  CapturedLog log;
  ASSERT_GT(read_intel_hex(test::image(), test::fixture("firmware/arm/mk20dx256.hex"), log), 0);
  // Windows that start inside, end inside and cover the program all agree with the HEX image.
  for (auto [address, length] : {std::pair{0u, 1024u}, {0x10u, 0x20u}, {0xD0u, 8u}, {0xD6u, 64u}}) {
    // The program ends at 0xD8, so the window of 8 bytes at 0xD0 stops exactly there and the one
    // of 64 at 0xD6 runs 62 bytes past it. Both readers must therefore fill addresses without data
    // with the same value.
    std::vector<std::uint8_t> from_elf(length), from_hex(length);
    elf_read_block(elf, address, length, from_elf.data());
    image_read_block(test::image(), static_cast<int>(address), static_cast<int>(length),
                     from_hex.data());
    EXPECT_EQ(from_elf, from_hex) << address;
  }
  EXPECT_TRUE(elf_has_data(elf, 0xD7, 1));  // last byte of .data's load image
  EXPECT_FALSE(elf_has_data(elf, 0xD8, 1000));
  // Address plus length is 2^32, which is 0 in 32 bits; such a window at the top of the address
  // space must not be taken to reach the program at 0.
  EXPECT_FALSE(elf_has_data(elf, 0xFFFFFF00u, 0x100u));
  EXPECT_FALSE(elf_has_data(elf, 0x1FFF0000u, 8u));  // the virtual address of .data
}

}  // namespace
}  // namespace zobrin
