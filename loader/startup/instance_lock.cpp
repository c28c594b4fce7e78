#include "instance_lock.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace zobrin {

#ifdef _WIN32
// A named mutex there: it ends with its process, zombie or not.
long instance_lock_owner(const std::string&) { return 0; }
bool clear_dead_instance_lock(const std::string&) { return false; }
#else
namespace {

long read_owner(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return pid > 0 && end != text ? pid : 0;
}

bool is_zombie(long pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%ld/stat", pid);
  std::FILE* stat = std::fopen(name, "re");
  if (!stat) return false;
  // "pid (command) state ...": the command may hold spaces and parentheses, so the state
  // follows the last ')'.
  char line[512];
  size_t n = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[n] = '\0';
  std::string text(line);
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

long instance_lock_owner(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  long pid = read_owner(fd);
  ::close(fd);
  return pid;
}

bool clear_dead_instance_lock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool removed = false;
  // Only our own regular file; the checker's lock is a POSIX record lock, which a dead process
  // no longer holds.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    long pid = read_owner(fd);
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_UNLCK && pid > 0 && is_zombie(pid)) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}
#endif

}  // namespace zobrin
