// Hands this process over to the program at its one argument the way the post-compile utility
// does, and ends with that program's status (100 when it could not be started).
#include <cstdio>

#include "post_compile.h"
#include "program_args.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = zobrin::program_arguments(argc, argv);
  if (args.size() != 1) return 2;
  int status = 0;
  if (zobrin::make_launch_host()->run_reboot(args[0], status)) return status;
  std::fprintf(stderr, "could not start %s\n", args[0].c_str());
  return 100;
}
