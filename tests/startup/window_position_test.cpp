/*
 * Checks keep_on_screen with monitors given as left, top, right and bottom edges: a position that
 * fits is kept, another is replaced by a centred one.
 */
#include "window_position.h"

#include <gtest/gtest.h>

namespace zobrin {
namespace {

// The expected centres imply a 180 by 100 window: 1920 / 2 - 90 = 870 and 1080 / 2 - 50 = 490. On
// the second monitor, (1920 + 3200) / 2 - 90 = 2470.
TEST(WindowPosition, KeepsOrReplacesThePosition) {
  const std::vector<ScreenRect> one{{0, 0, 1920, 1080}};
  const std::vector<ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  struct Case {
    const char* what;
    std::vector<ScreenRect> monitors;
    WindowPoint wanted, got;
  } cases[] = {
      {"first run default fits", one, {100, 100}, {100, 100}},
      {"far off screen", one, {5000, 5000}, {870, 490}},
      {"negative", one, {-300, -20}, {870, 490}},
      {"hangs off the right edge", one, {1800, 100}, {870, 490}},
      {"hangs off the bottom edge", one, {100, 1000}, {870, 490}},
      {"last pixel that fits", one, {1739, 979}, {1739, 979}},
      {"spans two monitors", two, {1800, 100}, {1800, 100}},
      {"nearest is the second monitor", two, {4000, 500}, {2470, 462}},
      {"no monitors", {}, {5000, 5000}, {100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_on_screen(c.wanted, c.monitors), c.got) << c.what;
}

TEST(WindowPosition, CentreRoundsTowardZeroOnNegativeMonitors) {
  // A monitor left of the primary one: (-1281 + 0) / 2 rounds toward zero to -640.
  const std::vector<ScreenRect> left{{-1281, -3, 0, 0}};
  // Vertically, (-3 + 0) / 2 gives -1, where rounding down would give -2.
  EXPECT_EQ(keep_on_screen({-5000, -5000}, left), (WindowPoint{-640 - 90, -1 - 50}));
}

}  // namespace
}  // namespace zobrin
