// How many file descriptors the process may still open: a system that counts them gives each
// process a limit (ulimit -n), and a board held open takes some of them.
#pragma once

namespace zobrin::cli {

struct DescriptorRoom {
  bool limited = false;  // false: the system sets no such limit a run could reach
  long limit = 0;        // the soft limit, what ulimit -n shows
  long hard = 0;         // the most the soft limit may be raised to; < 0: no bound
  long open = 0;         // descriptors open now below the limit, whose numbers are taken
};

// The process's room now.
DescriptorRoom descriptor_room();

}  // namespace zobrin::cli
