// Where the main window opens: the remembered position, unless it would leave the window off
// every screen.
#pragma once
#include <vector>

namespace zobrin {

struct ScreenRect {
  int left, top, right, bottom;  // right and bottom exclusive
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct WindowPoint {
  int x, y;
  bool operator==(const WindowPoint&) const = default;
};

// (x, y) when both it and (x + 180, y + 100) lie on a monitor; otherwise the window centred on
// the monitor nearest to (x, y); (100, 100) when no monitor is known.
WindowPoint keep_on_screen(WindowPoint wanted, const std::vector<ScreenRect>& monitors);

}  // namespace zobrin
