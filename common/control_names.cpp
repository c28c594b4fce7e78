/*
 * Checks names byte by byte, without touching the file system, before they travel over the control
 * port.
 */
#include "control_names.h"

namespace zobrin {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int first_control_character(std::string_view name) {
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return byte;
  }
  return -1;
}

bool fits_status_line(std::string_view name, std::size_t max) {
  return name.size() <= max && name.find('\n') == std::string_view::npos;
}

bool absolute_posix_directory(std::string_view dir) { return !dir.empty() && dir[0] == '/'; }

bool absolute_windows_directory(std::string_view dir) {
  if (dir.size() >= 2 && separator(dir[0]) && separator(dir[1])) return true;
  // Setting bit 0x20 folds case: 'C' (0x43) becomes 'c' (0x63), so one range covers both.
  const char drive = static_cast<char>(dir.empty() ? 0 : dir[0] | 0x20);
  return dir.size() >= 3 && drive >= 'a' && drive <= 'z' && dir[1] == ':' && separator(dir[2]);
}

bool absolute_directory(std::string_view dir) {
#ifdef _WIN32
  return absolute_windows_directory(dir);
#else
  return absolute_posix_directory(dir);
#endif
}

}  // namespace zobrin
