// Board catalogue: the one table of board models, keyed by the BoardType that the bootloader
// reports as its HID top-level usage, with an explicit row for an unknown board; every fact
// the loader knows about a model is a column of its row. Also the layout of the block-write
// report and the effective code size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zobrin {

// The bootloader's HID top-level collection usage (usage page 0xFF9C); known values 0x19-0x22.
// A type of its own, so that a size or a version cannot be passed for it.
enum class BoardType : std::uint16_t {};

// "No board" is the absence of a BoardType (no open device).
using OptionalBoard = std::optional<BoardType>;

// How a block write carries its address.
enum class BlockReportFamily {
  avr_byte_address,  // bytes 1-2: address bits 0-15
  avr_page_address,  // bytes 1-2: address >> 8 (bits 8-23)
  arm,               // bytes 1-4: address, little-endian; 60 zero bytes; data from byte 65
};

// The built-in bootloader upgrade a model gets: bootloaders up to highest_old_version are
// upgraded to target_version (both in hundredths, 102 is 1.02). target_version 0: none.
struct UpgradeRule {
  int highest_old_version = 0;
  int target_version = 0;
};

// The symbols by which an ELF file names the board it was linked for.
struct ElfSignature {
  std::uint16_t machine = 0;  // e_machine; 0: no file names this board
  std::uint64_t vectors = 0;  // AVR: bit n set for each "__vector_n"; 0 for ARM
  std::uint32_t stack = 0;    // AVR: "__stack"; ARM: "_estack"
};

// Any output value usage is accepted.
inline constexpr int kAnyOutputUsage = -1;

struct BoardModel {
  BoardType type;            // 0 in the unknown row
  const char* name;          // begins with family_key
  int code_size;             // bytes of flash a program may use; -1 unknown
  int block_size;            // bytes per block write; -1 unknown
  BlockReportFamily family;  // report layout and retry budget
  const char* family_key;    // "Zobrin 1.0", "Zobrin++ 2.0", ...; empty in the unknown row
  const char* compiled_for;  // name of the board an ELF file of this code size was built for
  std::span<const std::uint16_t> releases;  // accepted bootloader release numbers; empty: any
  int output_usage;             // usage the one output value must have, or kAnyOutputUsage
  bool logs_version;            // arrival logs the bootloader version
  bool offers_update_reboot;    // "UpdateReboot" is offered for a bootloader-update file
  int picture_group;            // first of the model's five status pictures
  UpgradeRule upgrade;          // built-in bootloader upgrade
  int bootloader_word_address;  // where the EEPROM writer jumps when done
  ElfSignature elf;             // what an ELF file built for it shows
};

// The model rows, in BoardType order (the unknown row is not among them).
std::span<const BoardModel> board_catalogue();

// The row of everything the loader does for a board it does not know.
const BoardModel& unknown_board();

// The catalogue row of a BoardType; nullptr for no board or a type not in the catalogue.
const BoardModel* find_board(OptionalBoard board);

// The row of a BoardType; the unknown row for no board or a type not in the catalogue.
const BoardModel& board_model(OptionalBoard board);

// Whether model is a catalogue row rather than the unknown row.
bool is_known_board(const BoardModel& model);

// The row whose family key begins name; the unknown row when none does. For behaviour that is
// decided on a model's name text (a remembered name, say) rather than on its BoardType.
const BoardModel& board_for_name(std::string_view name);

// The first row with this code size; the unknown row when none has it.
const BoardModel& board_for_code_size(int code_size);

// Code size from the catalogue; -1 for no board or an unknown BoardType.
int board_code_size(OptionalBoard board);

// Block size from the catalogue; -1 for no board or an unknown BoardType.
int board_block_size(OptionalBoard board);

// Model name; "Unknown (no board found)" for no board, "Unknown Board" for an unknown type.
const char* board_name(OptionalBoard board);

// Name of the board an ELF file with this code size was built for; "Unknown Zobrin!" for any
// size not in the table. 0x40000 gives "Zobrin 3.1 or 3.2 (MK20DX256)".
const char* model_name_for_code_size(int code_size);

// The EEPROM writer's jump target for a board of this code size, as a word address: 0xFE00
// (0x1FC00), 0x7E00 (0xFC00), 0x3F00 (0x7E00), 0x1F00 for any other size.
int bootloader_word_address(int code_size);

// Code size of the board whose ELF signature this is; 0 when no model has it.
int elf_signature_code_size(std::uint16_t machine, std::uint64_t vectors, std::uint32_t stack);

// Whether a bootloader with this release number may be the model.
bool release_accepted(const BoardModel& model, std::uint16_t release);

// Whether the one output value's usage suits the model.
bool output_usage_accepted(const BoardModel& model, std::uint16_t usage);

// Bytes before the data in a block-write report, report number included: 3 (AVR) or 65 (ARM).
int block_report_header_size(BlockReportFamily family);

// Whole report length for a board (131, 259, 577 or 1089); -1 for no board or an unknown type.
int block_report_length(OptionalBoard board);

// How long a block write may go on retrying: 0 (one attempt) for AVR, 2500 ms for ARM.
int block_write_retry_ms(BlockReportFamily family);

// Address that makes a block write the reboot command (its data: block size zero bytes).
inline constexpr std::uint32_t kRebootAddress = 0xFFFFFF;

// Builds the report for one block write into out: report number 0, the address in the board's
// layout, then block size bytes of data (zeros when data is null). Returns the report length,
// or -1 for no board, an unknown type, or out shorter than the report (nothing written then).
int build_block_report(OptionalBoard board, std::uint32_t address, const std::uint8_t* data,
                       std::span<std::uint8_t> out);

// ---- Effective code size ----

inline constexpr int kDefaultCodeSize = 64512;  // 0xFC00, before any board was ever seen

// The run's cached capacity, which its owner mirrors in the settings under "code_size". -1 until
// known.
struct CodeSizeCache {
  int value = -1;
};

// The code size files are judged against, always positive; the caller keeps it as its cached
// value and, when store is set, writes it to the "code_size" setting.
struct CodeSizeChoice {
  int value;
  bool store;
};

// board_code_size (pass the connected board's, or -1) when positive, to be stored when it
// differs from cached; else cached when positive; else the stored setting when it is a positive
// int (stored_setting is asked only then); else 64512, to be stored.
CodeSizeChoice effective_code_size(int board_code_size, int cached,
                                   const std::function<long()>& stored_setting);

}  // namespace zobrin
