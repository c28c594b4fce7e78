// How a directory or file name travels over the control port. It must come back whole in its
// status line, hold no control character (a line feed would end the command there and make the
// rest a command of its own), and the directory must be absolute: the loader's working
// directory is not the client's.
#pragma once
#include <cstddef>
#include <string_view>

namespace zobrin {

// The longest values a status line carries whole: a line holds at most 1023 bytes, its
// keyword and line feed included ("dir:" + 1018 + "\n", "file:" + 1017 + "\n").
inline constexpr std::size_t kStatusDirMax = 1018;
inline constexpr std::size_t kStatusFileMax = 1017;

// Returns the first control character in name (a byte below 0x20, or 0x7F), or -1.
int first_control_character(std::string_view name);

// Returns true when name can be the value of a status line whose values hold at most max
// bytes: no longer, and without a line feed.
bool fits_status_line(std::string_view name, std::size_t max);

// Returns true when dir names its directory without a working directory. POSIX: it begins with
// "/". Windows: a drive letter, ":" and "\" or "/", or two of those separators (a network or
// device name); "C:b" and "\b" depend on the working drive and directory.
bool absolute_posix_directory(std::string_view dir);
bool absolute_windows_directory(std::string_view dir);
// The rule of the system this program runs on.
bool absolute_directory(std::string_view dir);

}  // namespace zobrin
