// Runs a built program as the build environment does: arguments, its own output pipes, and a
// limit on how long it may take to close them.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zobrin::testing {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it did not end in time or was killed
  std::string out, err;
  bool timed_out = false;
};

// Runs path with args (argv[0] is path) and collects its output until both pipes close and it
// has ended, or timeout_ms passed (then it is killed).
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          int timeout_ms = 30000);

// Starts path with args in the background, sharing this process's output; its pid, or -1.
pid_t start_program(const std::string& path, const std::vector<std::string>& args);
// Ends a program start_program began: SIGTERM, then SIGKILL after 3 s; reaped either way.
void end_program(pid_t pid);

}  // namespace zobrin::testing
