// The shared log file on POSIX: it lives in a directory every user can write to, so the open
// refuses a symbolic link, anything but a regular file, and a file owned by someone else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client_platform.h"

namespace zobrin::platform {

std::string temp_directory(std::size_t max_chars) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  return path.size() > max_chars ? "" : path;
}

bool local_time(std::int64_t wall_ns, std::tm& out) {
  std::time_t seconds = static_cast<std::time_t>(wall_ns / 1'000'000'000);
  if (wall_ns < 0 && wall_ns % 1'000'000'000 != 0) --seconds;
  return localtime_r(&seconds, &out) != nullptr;
}

std::intptr_t log_open(const std::string& path, long long truncate_above) {
  // O_NONBLOCK keeps a planted FIFO from stalling the open; O_NOFOLLOW refuses a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  if (st.st_size > truncate_above && ::ftruncate(fd, 0) != 0) {
    // Could not start afresh: appending is what is left.
  }
  return fd;
}

bool log_write(std::intptr_t handle, const char* data, std::size_t size) {
  int fd = static_cast<int>(handle);
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lines go to the kernel as they are written; nothing is held back in the process.
void log_flush(std::intptr_t) {}

void log_close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace zobrin::platform
