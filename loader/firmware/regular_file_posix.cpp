// Firmware files on POSIX: a name is resolved without opening what it names, and only a regular
// file found that way is opened for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "regular_file.h"

namespace zobrin {

std::FILE* open_regular_file(const std::string& path) {
  // Opening a device can act on it (a serial port resets the board behind it), and the name
  // can change between a look at it and an open. An O_PATH descriptor pins what the name
  // resolves to, links followed, without running the open of a device or a FIFO; its type
  // decides, and only then is that same file opened for reading through the descriptor.
  const int pinned = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (pinned < 0) return nullptr;
  struct stat st;
  if (::fstat(pinned, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(pinned);
    return nullptr;
  }
  const std::string again = "/proc/self/fd/" + std::to_string(pinned);
  const int fd = ::open(again.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ::close(pinned);
  if (fd < 0) return nullptr;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

std::int64_t open_file_size(std::FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t regular_file_mtime(const std::string& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::path p(dir);
  p /= name;
  if (!std::filesystem::is_regular_file(p, ec) || ec) return 0;
  const auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return 0;
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace zobrin
