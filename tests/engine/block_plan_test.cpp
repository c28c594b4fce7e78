// The block plans of an operation over the FirmwareImage and over a built-in UpgradeImage.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "block_plan.h"
#include "firmware_image.h"

namespace zobrin {
namespace {

// Built on first use and shared by the tests in the process, so bytes loaded by one test stay
// until the next image_with call clears them. A test that reads it without loading first would
// depend on test order.
FirmwareImage& firmware_image() {
  static FirmwareImage* const image = new FirmwareImage();
  return *image;
}

// Loads data bytes at the given addresses through the real image.
void image_with(std::initializer_list<std::int32_t> addresses) {
  FirmwareImage& image = firmware_image();
  image_clear(image);
  for (std::int32_t a : addresses) {
    image.used[a] = 1;
    image.data[a] = 0x11;
  }
}

// Steps a fresh BlockPlan until next_block returns a negative number. That last -1 is kept in the
// list, so an expected list must end with it.
std::vector<int> plan(int code_size, int block_size) {
  BlockPlan p;
  std::vector<int> blocks;
  // The bound turns a plan that never ends into a failed comparison instead of a hang. It must
  // stay above the longest plan possible here, 1024 blocks.
  for (int guard = 0; guard < 5000; ++guard) {
    const int n = next_block(p, firmware_image(), code_size, block_size);
    blocks.push_back(n);
    if (n < 0) break;
  }
  EXPECT_EQ(p.block_cursor, -1);
  return blocks;
}

// A block number is the address divided by block_size: 0x3DFF / 128 gives 123, while 0x3E00 lies
// at code_size and is left out. With no data below code_size, or with no valid block size, block 0
// alone is still planned. The count leaves out the closing -1.
TEST(BlockPlan, Cases) {
  struct {
    const char* name;
    std::initializer_list<std::int32_t> data;
    int code_size, block_size;
    std::vector<int> blocks;
    int count;
  } cases[] = {
      {"blocks_3_and_9", {3 * 1024 + 5, 9 * 1024, 9 * 1024 + 1023}, 0x20000, 1024, {3, 9, -1}, 2},
      {"empty_image", {}, 0x20000, 1024, {0, -1}, 1},
      {"only_above_code_size", {0x20000, 0x30000}, 0x20000, 1024, {0, -1}, 1},
      {"block_0_and_last", {0, 0x1FFFF, 0x20000}, 0x20000, 1024, {0, 127, -1}, 2},
      {"last_block_below_code_size", {0x3DFF, 0x3E00}, 0x3E00, 128, {123, -1}, 1},
      {"whole_mib", {0, 0xFFFFF}, 0x100000, 1024, {0, 1023, -1}, 2},
      {"no_board_block_size", {0x100}, 0x20000, -1, {0, -1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image_with(c.data);
    EXPECT_EQ(plan(c.code_size, c.block_size), c.blocks);
    EXPECT_EQ(blocks_to_write(firmware_image(), c.code_size, c.block_size), c.count);
  }
}

// The one byte at 1024 is in block 1 of 1024 bytes and also in block 8 of 128 bytes. A negative
// block, a zero block size and a block starting at 0x100000 hold no data.
TEST(BlockPlan, BlockHasData) {
  image_with({0x400});
  EXPECT_FALSE(block_has_data(firmware_image(), 0, 1024));
  EXPECT_TRUE(block_has_data(firmware_image(), 1, 1024));
  EXPECT_TRUE(block_has_data(firmware_image(), 8, 128));
  EXPECT_FALSE(block_has_data(firmware_image(), -1, 1024));
  EXPECT_FALSE(block_has_data(firmware_image(), 1, 0));
  EXPECT_FALSE(block_has_data(firmware_image(), 1024, 1024));
}

// Values wrap at 256, so neighbouring bytes differ and a read shifted by a few bytes fails the
// comparison.
std::vector<std::uint8_t> piece(int n, std::uint8_t first) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return v;
}

std::vector<int> upgrade_plan(const UpgradeImage& image, int block_size) {
  BlockPlan p;
  std::vector<int> blocks;
  for (int guard = 0; guard < 5000; ++guard) {
    const int n = upgrade_next_block(p, image, block_size);
    blocks.push_back(n);
    if (n < 0) break;
  }
  EXPECT_EQ(p.block_cursor, -1);
  return blocks;
}

std::vector<int> range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// Piece a's 1040 bytes reach 16 bytes into block 1. Piece b starts at 7168, block 7, and its last
// byte is at 24063 (block 23) or 38399 (block 37). Blocks 2 to 6 between them are skipped.
TEST(UpgradePlan, BuiltInUpgradeSizes) {
  const auto a = piece(1040, 1), b102 = piece(16896, 2), b103 = piece(31232, 3);
  const UpgradeImage u102{a.data(), 1040, b102.data(), 16896};
  const UpgradeImage u103{a.data(), 1040, b103.data(), 31232};
  std::vector<int> expected = {0, 1};
  for (int i : range(7, 23)) expected.push_back(i);
  expected.push_back(-1);
  EXPECT_EQ(upgrade_plan(u102, 1024), expected);
  expected = {0, 1};
  for (int i : range(7, 37)) expected.push_back(i);
  expected.push_back(-1);
  EXPECT_EQ(upgrade_plan(u103, 1024), expected);
  EXPECT_EQ(upgrade_plan(u102, 0), std::vector<int>{-1});
}

TEST(UpgradePlan, ReadBlock) {
  const auto a = piece(1040, 1), b = piece(16896, 2);
  const UpgradeImage u{a.data(), 1040, b.data(), 16896};
  // Reused for each read, so bytes left from the one before would show where 0xFF is expected.
  std::vector<std::uint8_t> out(1024);
  upgrade_read_block(u, 1024, 1024, out.data());
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 16),
            std::vector<std::uint8_t>(a.begin() + 1024, a.end()));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 16, out.end()),
            std::vector<std::uint8_t>(1008, 0xFF));
  upgrade_read_block(u, 7168, 1024, out.data());
  EXPECT_EQ(out, std::vector<std::uint8_t>(b.begin(), b.begin() + 1024));
  // Starts 10 bytes before the end of piece b, so only those 10 come from the image.
  upgrade_read_block(u, 7168 + 16896 - 10, 1024, out.data());
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10),
            std::vector<std::uint8_t>(b.end() - 10, b.end()));
  EXPECT_EQ(out[10], 0xFF);
  upgrade_read_block(u, 2048, 1024, out.data());  // the gap between the pieces
  EXPECT_EQ(out, std::vector<std::uint8_t>(1024, 0xFF));
  upgrade_read_block(u, -4, 1024, out.data());
  EXPECT_EQ(out, std::vector<std::uint8_t>(1024, 0xFF));
  // A negative length must leave the buffer alone.
  std::uint8_t guard[2] = {7, 7};
  upgrade_read_block(u, 0, -1, guard);
  EXPECT_EQ(guard[0], 7);
}

}  // namespace
}  // namespace zobrin
