// The board table, block reports and the effective code size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board_catalogue.h"
#include "settings.h"

namespace zobrin {
namespace {

// Lets the tables and cases give a board type as a plain number. The cast keeps the low 16 bits,
// so 0xFFFF is the highest type a case can name; anything larger would silently wrap to another
// type.
constexpr BoardType B(unsigned usage) { return BoardType{static_cast<std::uint16_t>(usage)}; }

using Releases = std::vector<std::uint16_t>;
const Releases kAvr = {0x0110, 0x0120};
// An empty list means that any release is accepted, not that none is; LookupsAnswerFromTheRow
// holds release_accepted to that reading.
const Releases kAny = {};

// The family the boards' documentation derives from a code size: ARM for 0xF800 or above
// 0x1FC00, else AVR, with the address divided by 256 above 0xFFFF.
BlockReportFamily documented_family(int code_size) {
  // 0xF800 has to be matched by equality because it lies below AVR sizes: 63488 is an ARM board
  // while 64512 (0xFC00) is an AVR one, so no single threshold splits the families. 0x1FC00 itself
  // fails the second test and stays AVR.
  if (code_size == 0xF800 || code_size > 0x1FC00) return BlockReportFamily::arm;
  // 0xFC00 fits in 16 bits and keeps byte addresses. 0x1FC00 does not, so its addresses go out
  // divided by 256.
  return code_size > 0xFFFF ? BlockReportFamily::avr_page_address
                            : BlockReportFamily::avr_byte_address;
}

// Every column of every row, as the boards' documentation gives them.
struct Row {
  // kRows fills this struct by position, so moving or adding a member means changing each row in
  // step. Two neighbouring columns of the same type can be swapped without a compile error.
  unsigned type;
  const char* name;
  // The report length is the header plus one block: 3 bytes ahead of the block on the AVR rows
  // (128 + 3 = 131) and 65 on the ARM rows (1024 + 65 = 1089, 512 + 65 = 577).
  int code_size, block_size, report_length;
  BlockReportFamily family;
  const char* key;
  // The name that can be told from a code size alone. It differs from name in rows 0x1E and 0x21,
  // which both have 262144 bytes and so share "Zobrin 3.1 or 3.2".
  const char* compiled_for;
  Releases releases;
  int output_usage;
  bool logs_version, update_reboot;
  int picture_group;
  // Both are 0 in most rows. Where they are set, the target is the version right after the highest
  // old one, such as 101 and 102.
  int upgrade_up_to, upgrade_to;
  int bootloader_word;
  // The machine number of an ELF header: 83 for AVR, 40 for ARM.
  std::uint16_t machine;
  std::uint64_t vectors;
  std::uint32_t stack;
};

constexpr auto kByte = BlockReportFamily::avr_byte_address;
constexpr auto kPage = BlockReportFamily::avr_page_address;
constexpr auto kArm = BlockReportFamily::arm;
constexpr int kAnyUsage = kAnyOutputUsage;
// One bit for each vector number, with bit 0 clear. 0x1FFFFFFE has bits 1 to 28 set, 0x7FFFFFFFFFE
// bits 1 to 42 and 0x3FFFFFFFFE bits 1 to 37.
constexpr std::uint64_t kVectors1To28 = 0x1FFFFFFE, kVectors1To42 = 0x7FFFFFFFFFE,
                        kVectors1To37 = 0x3FFFFFFFFE;

// The order counts: EveryColumnOfEveryRow pairs these rows with board_catalogue() by index, so a
// new board goes in at the same place in both.
const Row kRows[] = {
    {0x19, "Zobrin 1.0 (AT90USB162)", 15872, 128, 131, kByte, "Zobrin 1.0",
     "Zobrin 1.0 (AT90USB162)", kAvr, kAnyUsage, false, false, 10, 0, 0, 0x1F00, 83, kVectors1To28,
     0x2FF},
    {0x1A, "Zobrin++ 1.0 (AT90USB646)", 64512, 256, 259, kByte, "Zobrin++ 1.0",
     "Zobrin++ 1.0 (AT90USB646)", kAvr, kAnyUsage, false, false, 15, 0, 0, 0x7E00, 83,
     kVectors1To37, 0x10FF},
    {0x1B, "Zobrin 2.0 (ATMEGA32U4)", 32256, 128, 131, kByte, "Zobrin 2.0",
     "Zobrin 2.0 (ATMEGA32U4)", kAvr, 0x2D, false, false, 20, 0, 0, 0x3F00, 83, kVectors1To42,
     0xAFF},
    {0x1C, "Zobrin++ 2.0 (AT90USB1286)", 130048, 256, 259, kPage, "Zobrin++ 2.0",
     "Zobrin++ 2.0 (AT90USB1286)", kAvr, kAnyUsage, false, false, 15, 0, 0, 0xFE00, 83,
     kVectors1To37, 0x20FF},
    {0x1D, "Zobrin 3.0 (MK20DX128)", 131072, 1024, 1089, kArm, "Zobrin 3.0",
     "Zobrin 3.0 (MK20DX128)", kAny, kAnyUsage, true, false, 25, 101, 102, 0x1F00, 40, 0,
     0x20002000},
    {0x1E, "Zobrin 3.1 (MK20DX256)", 262144, 1024, 1089, kArm, "Zobrin 3.1",
     "Zobrin 3.1 or 3.2 (MK20DX256)", kAny, kAnyUsage, true, false, 30, 0, 0, 0x1F00, 40, 0,
     0x20008000},
    {0x1F, "Zobrin 3.5 (MK64FX512)", 524288, 1024, 1089, kArm, "Zobrin 3.5",
     "Zobrin 3.5 (MK64FX512)", kAny, kAnyUsage, true, true, 50, 102, 103, 0x1F00, 40, 0,
     0x20020000},
    {0x20, "Zobrin LC (MKL26Z64)", 63488, 512, 577, kArm, "Zobrin LC", "Zobrin LC (MKL26Z64)", kAny,
     kAnyUsage, true, true, 35, 0, 0, 0x1F00, 40, 0, 0x20001800},
    {0x21, "Zobrin 3.2 (MK20DX256)", 262144, 1024, 1089, kArm, "Zobrin 3.2",
     "Zobrin 3.1 or 3.2 (MK20DX256)", kAny, kAnyUsage, true, true, 45, 0, 0, 0x1F00, 40, 0,
     0x20008000},
    {0x22, "Zobrin 3.6 (MK66FX1M0)", 1048576, 1024, 1089, kArm, "Zobrin 3.6",
     "Zobrin 3.6 (MK66FX1M0)", kAny, kAnyUsage, true, true, 40, 102, 103, 0x1F00, 40, 0,
     0x20030000},
};

// The row's columns, read straight from the table.
void expect_columns(const BoardModel& m, const Row& r) {
  EXPECT_EQ(static_cast<unsigned>(m.type), r.type);
  EXPECT_STREQ(m.name, r.name);
  EXPECT_EQ(m.code_size, r.code_size);
  EXPECT_EQ(m.block_size, r.block_size);
  EXPECT_EQ(m.family, r.family);
  EXPECT_STREQ(m.family_key, r.key);
  EXPECT_STREQ(m.compiled_for, r.compiled_for);
  // Copied into a vector so that one comparison covers the number of releases, their values and
  // their order.
  EXPECT_EQ(Releases(m.releases.begin(), m.releases.end()), r.releases);
  EXPECT_EQ(m.output_usage, r.output_usage);
  EXPECT_EQ(m.logs_version, r.logs_version);
  EXPECT_EQ(m.offers_update_reboot, r.update_reboot);
  EXPECT_EQ(m.picture_group, r.picture_group);
  EXPECT_EQ(m.upgrade.highest_old_version, r.upgrade_up_to);
  EXPECT_EQ(m.upgrade.target_version, r.upgrade_to);
  EXPECT_EQ(m.bootloader_word_address, r.bootloader_word);
  EXPECT_EQ(m.elf.machine, r.machine);
  EXPECT_EQ(m.elf.vectors, r.vectors);
  EXPECT_EQ(m.elf.stack, r.stack);
}

TEST(Catalogue, EveryColumnOfEveryRow) {
  // Must stop the test on a mismatch, since the loop uses the index of kRows on the catalogue and
  // would run past the end of a shorter one.
  ASSERT_EQ(board_catalogue().size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.name);
    expect_columns(board_catalogue()[i], r);
    // Compares addresses, not contents: the lookup has to return the catalogue's own entry, and
    // other tests here rely on that identity.
    ASSERT_EQ(find_board(B(r.type)), &board_catalogue()[i]);
    EXPECT_EQ(&board_model(B(r.type)), &board_catalogue()[i]);
    EXPECT_TRUE(is_known_board(board_model(B(r.type))));
  }
}

TEST(Catalogue, UnknownRow) {
  // The two sizes are -1, and the texts for a type and for a code size differ. The report length
  // of 0 is a filler that expect_columns does not compare; the -1 that callers get is checked in
  // NoBoardAndUnknownBoards.
  const Row unknown = {0,    "Unknown Board",
                       -1,   -1,
                       0,    kByte,
                       "",   "Unknown Zobrin!",
                       kAny, kAnyUsage,
                       true, false,
                       15,   0,
                       0,    0x1F00,
                       0,    0,
                       0};
  expect_columns(unknown_board(), unknown);
  EXPECT_FALSE(is_known_board(unknown_board()));
  // No board at all, the types just below and just above the table's 0x19 to 0x22, the unknown
  // row's own type 0, and the highest 16-bit value.
  for (OptionalBoard b : {OptionalBoard{}, OptionalBoard{B(0x18)}, OptionalBoard{B(0x23)},
                          OptionalBoard{B(0)}, OptionalBoard{B(0xFFFF)}}) {
    EXPECT_EQ(&board_model(b), &unknown_board());
  }
}

// The lookups that callers use answer from the row.
TEST(Catalogue, LookupsAnswerFromTheRow) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(board_name(B(r.type)), r.name);
    EXPECT_EQ(board_code_size(B(r.type)), r.code_size);
    EXPECT_EQ(board_block_size(B(r.type)), r.block_size);
    EXPECT_EQ(block_report_length(B(r.type)), r.report_length);
    // Checks the table against the documented rule rather than the program: a family column that
    // disagrees with its code size fails here.
    EXPECT_EQ(documented_family(r.code_size), r.family);
    EXPECT_EQ(block_write_retry_ms(r.family), r.family == BlockReportFamily::arm ? 2500 : 0);
    EXPECT_TRUE(std::string(r.name).starts_with(r.key));
    // A full name has to lead back to its own row, also for 0x1E and 0x21, which share a code size
    // but not a name.
    EXPECT_EQ(&board_for_name(r.name), find_board(B(r.type)));
    EXPECT_STREQ(model_name_for_code_size(r.code_size), r.compiled_for);
    EXPECT_EQ(bootloader_word_address(r.code_size), r.bootloader_word);
    // Rows 0x1E and 0x21 have the same signature, machine 40 with stack 0x20008000. Both still
    // pass because the answer is a code size, 262144, and not a board.
    EXPECT_EQ(elf_signature_code_size(r.machine, r.vectors, r.stack), r.code_size);
    const BoardModel& m = board_model(B(r.type));
    // The first two are the releases in kAvr and the other three are in no list, so an AVR row
    // must accept two of the five and an ARM row all five.
    for (std::uint16_t release : {0x0110, 0x0120, 0x0100, 0x0102, 0x0000}) {
      const bool listed =
          std::find(r.releases.begin(), r.releases.end(), release) != r.releases.end();
      EXPECT_EQ(release_accepted(m, release), r.releases.empty() || listed) << release;
    }
    // Only row 0x1B names a usage, 0x2D, and so must refuse the other two; the remaining rows
    // accept all three.
    for (std::uint16_t usage : {0x2D, 0x2C, 0x00}) {
      EXPECT_EQ(output_usage_accepted(m, usage),
                r.output_usage == kAnyUsage || usage == r.output_usage)
          << usage;
    }
  }
}

TEST(Catalogue, NoBoardAndUnknownBoards) {
  for (OptionalBoard b : {OptionalBoard{}, OptionalBoard{B(0x18)}, OptionalBoard{B(0x23)},
                          OptionalBoard{B(0)}, OptionalBoard{B(0xFFFF)}}) {
    EXPECT_EQ(board_code_size(b), -1);
    EXPECT_EQ(board_block_size(b), -1);
    EXPECT_EQ(block_report_length(b), -1);
    // find_board answers null where board_model gives the unknown row, so a caller that
    // dereferences the result needs a type known to be in the table.
    EXPECT_EQ(find_board(b), nullptr);
  }
  // No board and a board of unknown type are told apart: an empty optional has a text of its own,
  // while a type without a row, 0 included, gets the unknown row's name.
  EXPECT_STREQ(board_name(std::nullopt), "Unknown (no board found)");
  EXPECT_STREQ(board_name(B(0x23)), "Unknown Board");
  EXPECT_STREQ(board_name(B(0)), "Unknown Board");
}

TEST(Catalogue, BoardByNameText) {
  struct {
    const char* name;
    unsigned type;  // 0: the unknown row
  } cases[] = {
      {"Zobrin 3.1 or 3.2 (MK20DX256)", 0x1E},
      {"Zobrin 3.6", 0x22},
      {"Zobrin LC", 0x20},
      {"Zobrin 3.", 0},
      {"zobrin 3.2", 0},
      {" Zobrin 3.2", 0},
      {"Zobrin++ 3.0", 0},
      {"Unknown Board", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const BoardModel& m = board_for_name(c.name);
    // The text has to begin with a row's key, in the same case and from its first character.
    // "Zobrin 3.1 or 3.2 (MK20DX256)" begins with "Zobrin 3.1" and gives 0x1E, while "Zobrin 3."
    // is shorter than the keys it resembles and gives the unknown row.
    EXPECT_EQ(&m, c.type ? find_board(B(c.type)) : &unknown_board()) << c.name;
  }
}

TEST(Catalogue, ElfSignaturesOfNoBoard) {
  // Machine, vectors and stack must all match one row exactly. Rows 0x1A and 0x1C, for instance,
  // share their vectors and differ only in the stack, 0x10FF against 0x20FF. The all-zero case
  // equals the unknown row's columns and must still give 0, not that row's -1.
  struct {
    std::uint16_t machine;
    std::uint64_t vectors;
    std::uint32_t stack;
  } cases[] = {
      {83, kVectors1To42 | (1ull << 43), 0xAFF},  // one vector too many
      {83, kVectors1To37, 0x2FF},                 // a stack of another board
      {40, 0, 0x20008001},
      {40, kVectors1To28, 0x20008000},  // ARM rows have no vectors
      {83, 0, 0x20008000},              // an ARM stack on an AVR
      {3, 0, 0x20008000},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elf_signature_code_size(c.machine, c.vectors, c.stack), 0)
        << c.machine << " " << c.stack;
  }
}

TEST(Catalogue, BootloaderWordAddresses) {
  // The first four are AVR sizes, whose flash is addressed in 2-byte words, so the result is half
  // the size: 0x1FC00 / 2 = 0xFE00. Other sizes fall back to 0x1F00, as 0x40000 shows, whose half
  // would be 0x20000.
  for (auto [size, word] : {std::pair{0x1FC00, 0xFE00},
                            {0xFC00, 0x7E00},
                            {0x7E00, 0x3F00},
                            {0x3E00, 0x1F00},
                            {0x40000, 0x1F00},
                            {0, 0x1F00},
                            {-1, 0x1F00}}) {
    EXPECT_EQ(bootloader_word_address(size), word) << size;
  }
}

TEST(Catalogue, NamesByCodeSize) {
  struct {
    int code_size;
    const char* name;
  } cases[] = {
      {0x3E00, "Zobrin 1.0 (AT90USB162)"},
      {0x7E00, "Zobrin 2.0 (ATMEGA32U4)"},
      {0xF800, "Zobrin LC (MKL26Z64)"},
      {0xFC00, "Zobrin++ 1.0 (AT90USB646)"},
      {0x1FC00, "Zobrin++ 2.0 (AT90USB1286)"},
      {0x20000, "Zobrin 3.0 (MK20DX128)"},
      {0x40000, "Zobrin 3.1 or 3.2 (MK20DX256)"},
      {0x80000, "Zobrin 3.5 (MK64FX512)"},
      {0x100000, "Zobrin 3.6 (MK66FX1M0)"},
      {0, "Unknown Zobrin!"},
      {-1, "Unknown Zobrin!"},
      {0x40001, "Unknown Zobrin!"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(model_name_for_code_size(c.code_size), c.name) << c.code_size;
  // A type tells more than a size: 0x40000 bytes can only be named "3.1 or 3.2" above, but type
  // 0x21 is known to be a 3.2.
  EXPECT_STREQ(board_name(B(0x21)), "Zobrin 3.2 (MK20DX256)");
}

std::vector<std::uint8_t> report(unsigned type, std::uint32_t address, const std::uint8_t* data) {
  const BoardType board = B(type);
  // The buffer is longer than the longest report, 1089 bytes, and its fill is not zero, so a
  // header or padding byte that the builder leaves unwritten fails the checks for zeros.
  std::vector<std::uint8_t> out(2000, 0xEE);
  const int n = build_block_report(board, address, data, out);
  EXPECT_EQ(n, block_report_length(board));
  // Cuts off the unused tail, so a caller sees just the report; a refusal (-1) becomes an empty
  // vector.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

TEST(BlockReport, Layouts) {
  std::uint8_t data[1024];
  // Neighbouring bytes differ by 7, so a block copied one byte off does not compare equal.
  for (int i = 0; i < 1024; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The address follows the leading 0 with its low byte first. Page addresses drop the lowest
  // byte: 0x1FB00 / 256 = 0x1FB goes out as FB 01. ARM boards get three bytes, so 0xFFC00 goes out
  // as 00 FC 0F.
  struct {
    unsigned board;
    std::uint32_t address;
    std::vector<std::uint8_t> header;
  } cases[] = {
      {0x1B, 0x7D80, {0, 0x80, 0x7D}},
      {0x1A, 0xFB00, {0, 0x00, 0xFB}},
      {0x1C, 0x1FB00, {0, 0xFB, 0x01}},
      {0x1C, kRebootAddress, {0, 0xFF, 0xFF}},
      {0x19, kRebootAddress, {0, 0xFF, 0xFF}},
      {0x22, 0xFFC00, {0, 0x00, 0xFC, 0x0F, 0x00}},
      {0x21, kRebootAddress, {0, 0xFF, 0xFF, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.board << " @" << c.address);
    const std::vector<std::uint8_t> r = report(c.board, c.address, data);
    // The slice below would reach past the end of an empty report.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + static_cast<long>(c.header.size())),
              c.header);
    const int header = block_report_header_size(find_board(B(c.board))->family);
    // An ARM header is 65 bytes and the cases list its first 5, so this covers the other 60. An
    // AVR case already lists its 3 bytes and the loop does nothing.
    for (int i = static_cast<int>(c.header.size()); i < header; ++i) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(std::memcmp(r.data() + header, data,
                          static_cast<std::size_t>(board_block_size(B(c.board)))),
              0);
  }
}

TEST(BlockReport, RebootCommandToAZobrinPlusPlus20) {
  // Null data stands for an all-zero block: 3 header bytes and 256 zeros make the 259.
  const std::vector<std::uint8_t> r = report(0x1C, kRebootAddress, nullptr);
  ASSERT_EQ(r.size(), 259u);
  EXPECT_EQ(r[1], 0xFF);
  EXPECT_EQ(r[2], 0xFF);
  EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 3, r.end()), std::vector<std::uint8_t>(256, 0));
}

TEST(BlockReport, RefusesShortBuffersAndUnknownBoards) {
  // One byte short of the 1089 that board 0x22 needs. The refusal must come before anything is
  // written, which the untouched 0xEE shows.
  std::vector<std::uint8_t> out(1088, 0xEE);
  EXPECT_EQ(build_block_report(B(0x22), 0, nullptr, out), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(build_block_report(std::nullopt, 0, nullptr, out), -1);
  EXPECT_EQ(build_block_report(B(0x30), 0, nullptr, out), -1);
}

TEST(EffectiveCodeSize, BoardThenCacheThenSettingThenDefault) {
  struct {
    // -1 stands for no board and for nothing cached.
    int board, cached;
    long stored;  // the setting; -1 for none
    int value;
    // store says whether the chosen value is to be written back; setting_asked says whether the
    // stored setting had to be read at all.
    bool store, setting_asked;
  } cases[] = {
      {1048576, -1, -1, 1048576, true, false},        // a board, first seen
      {1048576, 1048576, -1, 1048576, false, false},  // the same board again: nothing to write
      {32256, 1048576, 1048576, 32256, true, false},  // another board replaces the cached one
      {-1, 1048576, 32256, 1048576, false, false},    // no board: the cached one
      {-1, -1, 32256, 32256, false, true},            // a new run: the setting
      {-1, -1, -1, 64512, true, true},                // a first run: the default, stored
      {-1, -1, -7, 64512, true, true},                // nonsense in the setting is replaced
      {-1, -1, 0x80000000L, 64512, true, true},       // as is a value beyond an int
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " " << c.cached << " " << c.stored);
    bool asked = false;
    // The setting is passed as a callback so that it is read only when neither a board nor the
    // cache gives a size; asked records whether that happened.
    const CodeSizeChoice choice = effective_code_size(c.board, c.cached, [&] {
      asked = true;
      return c.stored;
    });
    EXPECT_EQ(choice.value, c.value);
    EXPECT_EQ(choice.store, c.store);
    EXPECT_EQ(asked, c.setting_asked);
  }
}

}  // namespace
}  // namespace zobrin
