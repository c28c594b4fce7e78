// Firmware files on POSIX: a name is stat-ed before it is opened, and the open never blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "regular_file.h"

namespace zobrin {

std::FILE* open_regular_file(const std::string& path) {
  // Looked at first, so that a device of that name is never opened (opening a serial port can
  // reset the board behind it).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // Something else may have taken the name since: O_NONBLOCK keeps a FIFO from holding the
  // open, and the type is checked again on what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait, so the flag is dropped for the plain reads that follow.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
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
