#include "board_catalogue.h"

#include <cstring>

#include "elf_machine.h"

namespace zobrin {

namespace {

using F = BlockReportFamily;

// Bootloader releases that an AVR board's bootloader may report.
constexpr std::uint16_t kAvrReleases[] = {0x0110, 0x0120};
// An empty list means no restriction: release_accepted then takes whatever release is reported.
constexpr std::span<const std::uint16_t> kAnyRelease{};

// Both fields stay 0, and a target version of 0 stands for no upgrade.
constexpr UpgradeRule kNoUpgrade{};
// Bootloaders up to 1.01 go to 1.02; one already at 1.02 is above the first number and is left
// alone.
constexpr UpgradeRule kUpgradeTo102{101, 102};
constexpr UpgradeRule kUpgradeTo103{102, 103};

// The writer's jump target on boards without a bootloader of their own at a fixed address.
constexpr int kDefaultBootloaderWord = 0x1F00;

// The "__vector_n" sets of the AVR models.
constexpr std::uint64_t kVectors1To28 = 0x1FFFFFFE;
// Vector numbers start at 1, so bit 0 is clear: bits 1 to 37 give 2^38 - 2. Two models share this
// set and are told apart by their stack address.
constexpr std::uint64_t kVectors1To37 = 0x3FFFFFFFFE;
constexpr std::uint64_t kVectors1To42 = 0x7FFFFFFFFFE;

// The one name an ELF file gives for both models of this chip: they share its code size.
constexpr const char* kShared256 = "Zobrin 3.1 or 3.2 (MK20DX256)";

// One row per model.
constexpr BoardModel kCatalogue[] = {
    {.type = BoardType{0x19},
     .name = "Zobrin 1.0 (AT90USB162)",
     .code_size = 0x3E00,
     .block_size = 128,
     .family = F::avr_byte_address,
     .family_key = "Zobrin 1.0",
     .compiled_for = "Zobrin 1.0 (AT90USB162)",
     .releases = kAvrReleases,
     .output_usage = kAnyOutputUsage,
     .logs_version = false,
     .offers_update_reboot = false,
     .picture_group = 10,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = 0x1F00,
     .elf = {.machine = EM_AVR, .vectors = kVectors1To28, .stack = 0x2FF}},
    {.type = BoardType{0x1A},
     .name = "Zobrin++ 1.0 (AT90USB646)",
     .code_size = 0xFC00,
     .block_size = 256,
     .family = F::avr_byte_address,
     .family_key = "Zobrin++ 1.0",
     .compiled_for = "Zobrin++ 1.0 (AT90USB646)",
     .releases = kAvrReleases,
     .output_usage = kAnyOutputUsage,
     .logs_version = false,
     .offers_update_reboot = false,
     .picture_group = 15,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = 0x7E00,
     .elf = {.machine = EM_AVR, .vectors = kVectors1To37, .stack = 0x10FF}},
    {.type = BoardType{0x1B},
     .name = "Zobrin 2.0 (ATMEGA32U4)",
     .code_size = 0x7E00,
     .block_size = 128,
     .family = F::avr_byte_address,
     .family_key = "Zobrin 2.0",
     .compiled_for = "Zobrin 2.0 (ATMEGA32U4)",
     .releases = kAvrReleases,
     .output_usage = 0x2D,
     .logs_version = false,
     .offers_update_reboot = false,
     .picture_group = 20,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = 0x3F00,
     .elf = {.machine = EM_AVR, .vectors = kVectors1To42, .stack = 0xAFF}},
    {.type = BoardType{0x1C},
     .name = "Zobrin++ 2.0 (AT90USB1286)",
     .code_size = 0x1FC00,
     .block_size = 256,
     .family = F::avr_page_address,
     .family_key = "Zobrin++ 2.0",
     .compiled_for = "Zobrin++ 2.0 (AT90USB1286)",
     .releases = kAvrReleases,
     .output_usage = kAnyOutputUsage,
     .logs_version = false,
     .offers_update_reboot = false,
     .picture_group = 15,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = 0xFE00,
     .elf = {.machine = EM_AVR, .vectors = kVectors1To37, .stack = 0x20FF}},
    {.type = BoardType{0x1D},
     .name = "Zobrin 3.0 (MK20DX128)",
     .code_size = 0x20000,
     .block_size = 1024,
     .family = F::arm,
     .family_key = "Zobrin 3.0",
     .compiled_for = "Zobrin 3.0 (MK20DX128)",
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = false,
     .picture_group = 25,
     .upgrade = kUpgradeTo102,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20002000}},
    {.type = BoardType{0x1E},
     .name = "Zobrin 3.1 (MK20DX256)",
     .code_size = 0x40000,
     .block_size = 1024,
     .family = F::arm,
     .family_key = "Zobrin 3.1",
     .compiled_for = kShared256,
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = false,
     .picture_group = 30,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20008000}},
    {.type = BoardType{0x1F},
     .name = "Zobrin 3.5 (MK64FX512)",
     .code_size = 0x80000,
     .block_size = 1024,
     .family = F::arm,
     .family_key = "Zobrin 3.5",
     .compiled_for = "Zobrin 3.5 (MK64FX512)",
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = true,
     .picture_group = 50,
     .upgrade = kUpgradeTo103,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20020000}},
    {.type = BoardType{0x20},
     .name = "Zobrin LC (MKL26Z64)",
     .code_size = 0xF800,
     .block_size = 512,
     .family = F::arm,
     .family_key = "Zobrin LC",
     .compiled_for = "Zobrin LC (MKL26Z64)",
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = true,
     .picture_group = 35,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20001800}},
    {.type = BoardType{0x21},
     .name = "Zobrin 3.2 (MK20DX256)",
     .code_size = 0x40000,
     .block_size = 1024,
     .family = F::arm,
     .family_key = "Zobrin 3.2",
     .compiled_for = kShared256,
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = true,
     .picture_group = 45,
     .upgrade = kNoUpgrade,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20008000}},
    {.type = BoardType{0x22},
     .name = "Zobrin 3.6 (MK66FX1M0)",
     .code_size = 0x100000,
     .block_size = 1024,
     .family = F::arm,
     .family_key = "Zobrin 3.6",
     .compiled_for = "Zobrin 3.6 (MK66FX1M0)",
     .releases = kAnyRelease,
     .output_usage = kAnyOutputUsage,
     .logs_version = true,
     .offers_update_reboot = true,
     .picture_group = 40,
     .upgrade = kUpgradeTo103,
     .bootloader_word_address = kDefaultBootloaderWord,
     .elf = {.machine = EM_ARM, .stack = 0x20030000}},
};

// A board the loader does not know: no sizes, the "Zobrin++" pictures, nothing special.
constexpr BoardModel kUnknown = {.type = BoardType{0},
                                 .name = "Unknown Board",
                                 .code_size = -1,
                                 .block_size = -1,
                                 .family = F::avr_byte_address,
                                 .family_key = "",
                                 .compiled_for = "Unknown Zobrin!",
                                 .releases = kAnyRelease,
                                 .output_usage = kAnyOutputUsage,
                                 .logs_version = true,
                                 .offers_update_reboot = false,
                                 .picture_group = 15,
                                 .upgrade = kNoUpgrade,
                                 .bootloader_word_address = kDefaultBootloaderWord,
                                 .elf = {}};

// One byte of report number, four of address and 60 zeros make 65; the AVR header is the report
// number and two address bytes.
constexpr int kArmHeader = 65;
constexpr int kAvrHeader = 3;

}  // namespace

// The span views static storage, so it and the row references handed out below stay valid for the
// whole run.
std::span<const BoardModel> board_catalogue() { return kCatalogue; }

const BoardModel& unknown_board() { return kUnknown; }

const BoardModel* find_board(OptionalBoard board) {
  if (!board) return nullptr;
  for (const BoardModel& m : kCatalogue) {
    if (m.type == *board) return &m;
  }
  return nullptr;
}

const BoardModel& board_model(OptionalBoard board) {
  const BoardModel* m = find_board(board);
  return m ? *m : kUnknown;
}

// Compares addresses, not contents, so pass a reference obtained from the lookups here; a copy of
// the unknown row would count as known.
bool is_known_board(const BoardModel& model) { return &model != &kUnknown; }

// The unknown row's empty key would begin any name, so it has to stay out of the table searched
// here. "Zobrin 3.1 or 3.2 (MK20DX256)" finds the 3.1 row.
const BoardModel& board_for_name(std::string_view name) {
  for (const BoardModel& m : kCatalogue) {
    if (name.starts_with(m.family_key)) return m;
  }
  return kUnknown;
}

// Two rows have 0x40000, and the earlier one, type 0x1E, is returned. Columns in which they
// differ, such as name or picture_group, therefore say nothing certain about the board;
// compiled_for and the jump target are the same in both.
const BoardModel& board_for_code_size(int code_size) {
  for (const BoardModel& m : kCatalogue) {
    if (m.code_size == code_size) return m;
  }
  return kUnknown;
}

int board_code_size(OptionalBoard board) { return board_model(board).code_size; }

int board_block_size(OptionalBoard board) { return board_model(board).block_size; }

// Having no board and having one of an unlisted type give different texts, so the empty case is
// handled before the lookup.
const char* board_name(OptionalBoard board) {
  if (!board) return "Unknown (no board found)";
  return board_model(board).name;
}

const char* model_name_for_code_size(int code_size) {
  return board_for_code_size(code_size).compiled_for;
}

// In the four AVR rows the word address is half the code size in bytes, so the jump lands just
// past the program area: 0xFE00 words is byte 0x1FC00.
int bootloader_word_address(int code_size) {
  return board_for_code_size(code_size).bootloader_word_address;
}

// All three values must match. ARM rows have vectors 0, so a caller must pass 0 for an ARM file.
// The two MK20DX256 rows have equal signatures, which does no harm because their code sizes are
// equal too.
int elf_signature_code_size(std::uint16_t machine, std::uint64_t vectors, std::uint32_t stack) {
  for (const BoardModel& m : kCatalogue) {
    if (m.elf.machine == machine && m.elf.vectors == vectors && m.elf.stack == stack) {
      return m.code_size;
    }
  }
  return 0;
}

bool release_accepted(const BoardModel& model, std::uint16_t release) {
  if (model.releases.empty()) return true;
  for (std::uint16_t r : model.releases) {
    if (r == release) return true;
  }
  return false;
}

// The any-usage value is -1, which a 16-bit usage cannot equal, so it cannot be mistaken for a
// reported one.
bool output_usage_accepted(const BoardModel& model, std::uint16_t usage) {
  return model.output_usage == kAnyOutputUsage || model.output_usage == usage;
}

int block_report_header_size(BlockReportFamily family) {
  return family == BlockReportFamily::arm ? kArmHeader : kAvrHeader;
}

// A 128-byte AVR block gives 3 + 128 = 131, and a 1024-byte ARM block 65 + 1024 = 1089.
int block_report_length(OptionalBoard board) {
  const BoardModel* m = find_board(board);
  if (!m) return -1;
  return block_report_header_size(m->family) + m->block_size;
}

int block_write_retry_ms(BlockReportFamily family) {
  return family == BlockReportFamily::arm ? 2500 : 0;
}

// When data is not null it must hold a full block, since block_size bytes are copied whatever the
// caller has; a shorter last block has to be padded first. out may be longer than the report, and
// bytes past the returned length are left as they were.
int build_block_report(OptionalBoard board, std::uint32_t address, const std::uint8_t* data,
                       std::span<std::uint8_t> out) {
  const BoardModel* m = find_board(board);
  if (!m) return -1;
  const BlockReportFamily family = m->family;
  const int header = block_report_header_size(family);
  const int length = header + m->block_size;
  // Checked before the first write, so a refused call leaves out untouched.
  if (out.size() < static_cast<std::size_t>(length)) return -1;
  // Sets the report number to 0 and, for ARM, also the 60 bytes between the address and the data,
  // which the switch does not write.
  std::memset(out.data(), 0, static_cast<std::size_t>(header));
  switch (family) {
    case BlockReportFamily::avr_byte_address:
      // Two bytes reach up to 0xFFFF, enough for the largest code size in this family, 0xFC00.
      // Address 0x7D80 is sent as 80 7D.
      out[1] = static_cast<std::uint8_t>(address);
      out[2] = static_cast<std::uint8_t>(address >> 8);
      break;
    case BlockReportFamily::avr_page_address:
      // Code here goes beyond 64 KB, so the low byte is dropped; with 256-byte blocks it is 0 for
      // a block-aligned address. Address 0x1FB00 is sent as FB 01.
      out[1] = static_cast<std::uint8_t>(address >> 8);
      out[2] = static_cast<std::uint8_t>(address >> 16);
      break;
    case BlockReportFamily::arm:
      // Low byte first: 0x12400 is sent as 00 24 01 00.
      for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
      break;
  }
  if (data) {
    std::memcpy(out.data() + header, data, static_cast<std::size_t>(m->block_size));
  } else {
    // Clearing the data area keeps bytes left from an earlier report in a reused buffer from being
    // sent.
    std::memset(out.data() + header, 0, static_cast<std::size_t>(m->block_size));
  }
  return length;
}

CodeSizeChoice effective_code_size(int board_code_size, int cached,
                                   const std::function<long()>& stored_setting) {
  if (board_code_size > 0) return {board_code_size, board_code_size != cached};
  if (cached > 0) return {cached, false};
  const long stored = stored_setting();
  if (stored > 0 && stored <= 0x7FFFFFFF) return {static_cast<int>(stored), false};
  return {kDefaultCodeSize, true};
}

}  // namespace zobrin
