/*
 * Tests two points of the window against the monitors and, when either misses, falls back to the
 * monitor at the smallest squared distance.
 */
#include "window_position.h"

#include <algorithm>
#include <cstdint>

namespace zobrin {
namespace {

bool on_some_monitor(int x, int y, const std::vector<ScreenRect>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(),
                     [&](const ScreenRect& r) { return r.contains(x, y); });
}

std::int64_t distance_squared(const ScreenRect& r, int x, int y) {
  // With right = 1920 the last column is 1919, so x = 1919 gives 0 and x = 1920 gives 1.
  std::int64_t dx = x < r.left ? r.left - x : (x >= r.right ? x - (r.right - 1) : 0);
  std::int64_t dy = y < r.top ? r.top - y : (y >= r.bottom ? y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

WindowPoint keep_on_screen(WindowPoint wanted, const std::vector<ScreenRect>& monitors) {
  if (on_some_monitor(wanted.x, wanted.y, monitors) &&
      on_some_monitor(wanted.x + 180, wanted.y + 100, monitors))
    return wanted;
  if (monitors.empty()) return {100, 100};
  const ScreenRect* nearest = &monitors.front();
  for (const auto& r : monitors)
    if (distance_squared(r, wanted.x, wanted.y) < distance_squared(*nearest, wanted.x, wanted.y))
      nearest = &r;
  // 90 and 50 are half of 180 by 100: a monitor from (0, 0) to (1920, 1080) gives (870, 490).
  return {(nearest->left + nearest->right) / 2 - 90, (nearest->top + nearest->bottom) / 2 - 50};
}

}  // namespace zobrin
