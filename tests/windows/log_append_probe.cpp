// Appends count numbered lines tagged with tag to the shared log file at path, through the
// utilities' own log calls, so that several copies at once show whether lines are lost.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_platform.h"
#include "program_args.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zobrin::program_arguments(argc, argv);
  if (args.size() != 3) return 2;
  const long count = std::strtol(args[2].c_str(), nullptr, 10);
  std::intptr_t h = zobrin::platform::log_open(args[0], 1LL << 40);
  if (h == -1) return 1;
  for (long i = 0; i < count; ++i) {
    const std::string line = args[1] + " " + std::to_string(i) + "\r\n";
    if (!zobrin::platform::log_write(h, line.data(), line.size())) return 1;
  }
  zobrin::platform::log_close(h);
  return 0;
}
