#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal.h"

namespace zobrin::cli {

bool stdout_is_terminal(int& width) {
  width = 80;
  if (!::isatty(STDOUT_FILENO)) return false;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  return true;
}

}  // namespace zobrin::cli
