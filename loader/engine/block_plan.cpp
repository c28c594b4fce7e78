/*
 * Chooses which blocks an operation writes, one per call, and assembles the bytes of the built-in
 * upgrade's blocks. The state between calls is the cursor in BlockPlan: both choosers move it
 * forward and put it back to -1 when they return -1, so a finished plan starts again from the
 * beginning. The block size is passed anew on each call, and the cursor keeps its meaning just as
 * long as that size stays the same.
 */
#include "block_plan.h"

#include <algorithm>
#include <cstring>

#include "firmware_image.h"

namespace zobrin {

namespace {

// Blocks below the code size; none when the block size is unknown.
int block_count(int code_size, int block_size) {
  if (block_size <= 0 || code_size <= 0) return 0;
  // Rounds down: a code size of 1000 with 128-byte blocks gives 7 blocks.
  return code_size / block_size;
}

}  // namespace

bool block_has_data(const FirmwareImage& image, int n, int block_size) {
  if (n < 0 || block_size <= 0) return false;
  // 64-bit, because n * block_size may not fit an int.
  const std::int64_t first = std::int64_t{n} * block_size;
  const std::int64_t last = first + block_size - 1;
  if (first > 0xFFFFF) return false;
  return image_has_data(image, static_cast<std::int32_t>(first),
                        static_cast<std::int32_t>(std::min<std::int64_t>(last, 0xFFFFF)));
}

int next_block(BlockPlan& plan, const FirmwareImage& image, int code_size, int block_size) {
  const int count = block_count(code_size, block_size);
  for (int n = plan.block_cursor < 0 ? 0 : plan.block_cursor + 1; n < count; ++n) {
    if (block_has_data(image, n, block_size)) {
      plan.block_cursor = n;
      return n;
    }
  }
  // A cursor still at -1 means this pass found no data. Block 0 is then given once; the next call
  // searches from block 1, finds nothing and ends the plan.
  if (plan.block_cursor < 0) {
    plan.block_cursor = 0;
    return 0;
  }
  plan.block_cursor = -1;
  return -1;
}

int blocks_to_write(const FirmwareImage& image, int code_size, int block_size) {
  const int count = block_count(code_size, block_size);
  int n = 0;
  for (int i = 0; i < count; ++i) n += block_has_data(image, i, block_size) ? 1 : 0;
  return std::max(n, 1);
}

int upgrade_next_block(BlockPlan& plan, const UpgradeImage& image, int block_size) {
  if (block_size <= 0) {
    plan.block_cursor = -1;
    return -1;
  }
  int next = plan.block_cursor < 0 ? 0 : plan.block_cursor + 1;
  plan.block_cursor = next;
  if (std::int64_t{next} * block_size < image.a_length) return next;
  // With 128-byte blocks k is 56. Once A is used up, the cursor jumps to k, and offset is the
  // position within B.
  const int k = kUpgradePieceBAddress / block_size;
  std::int64_t offset;
  if (next < k) {
    next = k;
    plan.block_cursor = k;
    offset = 0;
  } else {
    offset = std::int64_t{block_size} * (next - k);
  }
  if (offset < image.b_length) return next;
  plan.block_cursor = -1;
  return -1;
}

void upgrade_read_block(const UpgradeImage& image, int address, int length, std::uint8_t* out) {
  if (length <= 0) return;
  // Filled first, so a piece that ends inside the block leaves 0xFF after its last byte.
  std::memset(out, 0xFF, static_cast<std::size_t>(length));
  if (address < 0) return;
  if (image.a && address < image.a_length) {
    const int n = std::min(length, image.a_length - address);
    std::memcpy(out, image.a + address, static_cast<std::size_t>(n));
  }
  if (image.b && address >= kUpgradePieceBAddress) {
    const int offset = address - kUpgradePieceBAddress;
    if (offset < image.b_length) {
      const int n = std::min(length, image.b_length - offset);
      std::memcpy(out, image.b + offset, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace zobrin
