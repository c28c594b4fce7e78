// Board catalogue: every fact the loader knows about a board model, keyed by the BoardType that
// the bootloader reports as its HID top-level usage; the code-size name table; the layout of the
// block-write report; the effective code size; the block plans over the FirmwareImage and the
// UpgradeImage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zobrin {

class Settings;

// The bootloader's HID top-level collection usage (usage page 0xFF9C); known values 0x19-0x22.
using BoardType = std::uint16_t;

// "No board" is the absence of a BoardType (no open device).
using OptionalBoard = std::optional<BoardType>;

// How a block write carries its address.
enum class BlockReportFamily {
  avr_byte_address,  // bytes 1-2: address bits 0-15
  avr_page_address,  // bytes 1-2: address >> 8 (bits 8-23)
  arm,               // bytes 1-4: address, little-endian; 60 zero bytes; data from byte 65
};

struct BoardModel {
  BoardType type;
  const char* name;        // begins with family_key
  int code_size;           // bytes of flash a program may use
  int block_size;          // bytes per block write
  const char* family_key;  // "Zobrin 1.0", "Zobrin++ 2.0", ...
};

// The ten catalogue rows, in BoardType order.
std::span<const BoardModel> board_catalogue();

// The catalogue row of a BoardType; nullptr for no board or a type outside 0x19-0x22.
const BoardModel* find_board(OptionalBoard board);

// Code size from the catalogue; -1 for no board or an unknown BoardType.
int board_code_size(OptionalBoard board);

// Block size from the catalogue; -1 for no board or an unknown BoardType.
int board_block_size(OptionalBoard board);

// Model name; "Unknown (no board found)" for no board, "Unknown Board" for an unknown type.
const char* board_name(OptionalBoard board);

// Name of the board an ELF file with this code size was built for; "Unknown Zobrin!" for any
// size not in the table. 0x40000 gives "Zobrin 3.1 or 3.2 (MK20DX256)".
const char* model_name_for_code_size(int code_size);

// The block-report family that follows from a code size: ARM for 0xF800 or above 0x1FC00,
// else AVR, with the address divided by 256 above 0xFFFF.
BlockReportFamily block_report_family(int code_size);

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

// The run's cached capacity, mirrored in the settings under "code_size". -1 until known.
struct CodeSizeCache {
  int value = -1;
};

// The code size files are judged against: board_code_size (pass the connected board's, or -1)
// when positive (stored in cache and settings, flushed, when it changed); else the cached value;
// else the "code_size" setting; else 64512, which is then stored. Always positive.
int effective_code_size(CodeSizeCache& cache, int board_code_size, Settings& settings);

// ---- Block plan over the FirmwareImage ----

// block_cursor: index of the last block chosen; -1 before the first choice of an operation.
struct BlockPlan {
  int block_cursor = -1;
};

// Whether block n (block_size bytes) of the FirmwareImage holds any data; false for n < 0 or
// block_size <= 0.
bool block_has_data(int n, int block_size);

// Index of the next block to write, or -1 when the operation has written everything; block 0
// when nothing at all lies below code_size (once). Moves plan.block_cursor. Blocks at or above
// code_size are never chosen.
int next_block(BlockPlan& plan, int code_size, int block_size);

// Number of blocks an operation writes (for the progress range); at least 1.
int blocks_to_write(int code_size, int block_size);

// ---- Block plan over the UpgradeImage ----

// Two pieces of constant data: A at flash address 0, B at flash address 0x1C00.
struct UpgradeImage {
  const std::uint8_t* a = nullptr;
  int a_length = 0;
  const std::uint8_t* b = nullptr;
  int b_length = 0;
};

inline constexpr int kUpgradePieceBAddress = 7168;  // 0x1C00

// Index of the next upgrade block to write (A's blocks, then B's from 0x1C00), or -1 when done
// (the cursor is then -1 again). Moves plan.block_cursor; -1 at once when block_size <= 0.
int upgrade_next_block(BlockPlan& plan, const UpgradeImage& image, int block_size);

// Fills length bytes of out with the UpgradeImage's bytes at address (0xFF where neither piece
// lies). Writes nothing when length is negative; only 0xFF when address is negative.
void upgrade_read_block(const UpgradeImage& image, int address, int length, std::uint8_t* out);

}  // namespace zobrin
