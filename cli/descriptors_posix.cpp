#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "descriptors.h"

namespace zobrin::cli {

namespace {

// The limit bounds the numbers a new descriptor may take, so only those open below it take
// room: one inherited above it (a shell's) takes none. From the folder of the process's
// descriptors where the system has one; else each number below the limit is asked about.
long open_descriptors(long limit) {
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    long n = 0;
    while (const dirent* entry = ::readdir(listing)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      n += entry->d_name[0] != '.' && *end == '\0' && fd < limit;
    }
    ::closedir(listing);
    return n - 1;  // the listing's own
  }
  long n = 0;
  for (long fd = 0; fd < std::min(limit, 65536L); ++fd)
    n += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  return n;
}

}  // namespace

DescriptorRoom descriptor_room() {
  DescriptorRoom room;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return room;
  room.limited = true;
  room.limit = static_cast<long>(limit.rlim_cur);
  room.hard = limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_max);
  room.open = open_descriptors(room.limit);
  return room;
}

}  // namespace zobrin::cli
