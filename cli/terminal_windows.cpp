#include <windows.h>
// windows.h first.
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace zobrin::cli {

bool stdout_is_terminal(int& width) {
  width = 80;
  if (!_isatty(_fileno(stdout))) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) width = columns;
  }
  return true;
}

}  // namespace zobrin::cli
