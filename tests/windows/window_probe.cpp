// Looks at the loader's main window from outside, as another Windows program would:
//   window_probe info    "window LEFT TOP RIGHT BOTTOM", then "child CLASS X Y W H" for each
//                        child, X and Y on the screen ("buttons W H" after a toolbar: the
//                        size of its buttons), then "menubar H", the height of the menu bar;
//                        status 1 when no window titled "Zobrin"
//   window_probe close   asks the window to close, as its close box does
#include <windows.h>
// windows.h first.
#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

BOOL CALLBACK print_child(HWND child, LPARAM) {
  char name[256];
  if (GetClassNameA(child, name, sizeof name) == 0) std::strcpy(name, "?");
  RECT r;
  GetWindowRect(child, &r);
  std::printf("child %s %ld %ld %ld %ld%s\n", name, r.left, r.top, r.right - r.left,
              r.bottom - r.top, IsWindowVisible(child) ? "" : " hidden");
  if (std::strcmp(name, TOOLBARCLASSNAMEA) == 0) {
    const LRESULT size = SendMessageA(child, TB_GETBUTTONSIZE, 0, 0);
    std::printf("buttons %d %d\n", LOWORD(size), HIWORD(size));
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HWND window = FindWindowA(nullptr, "Zobrin");
  if (!window) return 1;
  if (std::strcmp(argv[1], "close") == 0) return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
  RECT r, c;
  GetWindowRect(window, &r);
  GetClientRect(window, &c);
  std::printf("window %ld %ld %ld %ld%s\n", r.left, r.top, r.right, r.bottom,
              IsWindowVisible(window) ? "" : " hidden");
  std::printf("client %ld %ld\n", c.right, c.bottom);
  EnumChildWindows(window, print_child, 0);
  // The menu bar's height, from where the window says its menu is: a bar that wraps is twice
  // as high. (Wine keeps a menu's handle to its own process, so its items cannot be asked.)
  int menu_rows = 0;
  for (LONG y = r.top; y < r.bottom; ++y) {
    const LPARAM at = MAKELPARAM(static_cast<SHORT>((r.left + r.right) / 2), static_cast<SHORT>(y));
    menu_rows += SendMessageA(window, WM_NCHITTEST, 0, at) == HTMENU;
  }
  std::printf("menubar %d\n", menu_rows);
  return 0;
}
