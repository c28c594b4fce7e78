// The block plans of an operation: which blocks of the FirmwareImage, or of a built-in
// UpgradeImage, are written and in what order.
#pragma once
#include <cstdint>

namespace zobrin {

struct FirmwareImage;

// block_cursor: index of the last block chosen; -1 before the first choice of an operation.
struct BlockPlan {
  int block_cursor = -1;
};

// ---- Block plan over the FirmwareImage ----

// Whether block n (block_size bytes) of image holds any data; false for n < 0 or
// block_size <= 0.
bool block_has_data(const FirmwareImage& image, int n, int block_size);

// Index of the next block of image to write, or -1 when the operation has written everything;
// block 0 when nothing at all lies below code_size (once). Moves plan.block_cursor. Blocks at or
// above code_size are never chosen.
int next_block(BlockPlan& plan, const FirmwareImage& image, int code_size, int block_size);

// Number of blocks an operation writes from image (for the progress range); at least 1.
int blocks_to_write(const FirmwareImage& image, int code_size, int block_size);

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
