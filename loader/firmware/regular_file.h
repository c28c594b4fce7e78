// Opening a firmware file for reading without ever waiting on what its name turns out to be.
#pragma once
#include <cstdio>
#include <string>

namespace zobrin {

// Opens path (8-bit, the system's encoding) for binary reading when it names a regular file, or
// a link to one; nullptr when it is missing, cannot be opened, or is anything else (a FIFO, a
// device, a directory). Neither the open nor later reads wait for another process: a FIFO left
// where a build puts its files is refused at once instead of holding the loader until someone
// writes to it.
std::FILE* open_regular_file(const std::string& path);

}  // namespace zobrin
