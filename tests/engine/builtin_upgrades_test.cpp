// Which built-in bootloader upgrade each board model gets, and that the engine carries the
// image for every version the board table names.
#include <gtest/gtest.h>

#include "engine.h"
#include "upgrade_data.h"

namespace zobrin {
namespace {

struct Expected {
  unsigned type;
  int highest_old_version;  // 0: the model gets no upgrade
  int target_version;
  int piece_b_length;
};

const Expected kExpected[] = {
    {0x19, 0, 0, 0},         {0x1A, 0, 0, 0},         {0x1B, 0, 0, 0},         {0x1C, 0, 0, 0},
    {0x1D, 101, 102, 16896}, {0x1E, 0, 0, 0},         {0x1F, 102, 103, 31232}, {0x20, 0, 0, 0},
    {0x21, 0, 0, 0},         {0x22, 102, 103, 31232},
};

TEST(BuiltinUpgrades, EveryModelAroundItsVersionLimit) {
  ASSERT_EQ(board_catalogue().size(), std::size(kExpected));
  for (const Expected& e : kExpected) {
    const BoardModel& board = board_model(BoardType{static_cast<std::uint16_t>(e.type)});
    SCOPED_TRACE(board.name);
    for (int version : {0, 100, 101, 102, 103, 110, 9999}) {
      const BuiltinUpgrade u = select_builtin_upgrade(board, version);
      const bool applies = e.target_version != 0 && version <= e.highest_old_version;
      EXPECT_EQ(u.target_version, applies ? e.target_version : 0) << version;
      if (!applies) continue;
      EXPECT_EQ(u.image.a_length, 1040);
      EXPECT_EQ(u.image.b_length, e.piece_b_length);
      EXPECT_EQ(u.image.a, e.target_version == 102 ? upgrade_102_a : upgrade_103_a);
      EXPECT_EQ(u.image.b, e.target_version == 102 ? upgrade_102_b : upgrade_103_b);
    }
  }
  EXPECT_EQ(select_builtin_upgrade(unknown_board(), 0).target_version, 0);
}

}  // namespace
}  // namespace zobrin
