// Opening a firmware file for reading without ever waiting on what its name turns out to be.
// Names are in the form the file system takes: the bytes as they are on POSIX, UTF-8 on
// Windows (read through the wide calls, so that a character outside the ANSI code page never
// becomes another, and a path of any length).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace zobrin {

// Opens path for binary reading when it names a regular file, or a link to one; nullptr when
// it is missing, cannot be opened, or is anything else (a FIFO, a device, a directory). Neither
// the open nor later reads wait for another process: a FIFO left where a build puts its files
// is refused at once instead of holding the loader until someone writes to it.
std::FILE* open_regular_file(const std::string& path);

// The size of the file f was opened on, from its descriptor; -1 when it cannot be had.
std::int64_t open_file_size(std::FILE* f);

// Modification time of the regular file dir/name (a separator is supplied when dir lacks
// one), in the file system's clock; 0 when there is no regular file of that name or its time
// cannot be had. Only equality between two calls means anything.
std::int64_t regular_file_mtime(const std::string& dir, const std::string& name);

}  // namespace zobrin
