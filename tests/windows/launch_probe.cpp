// Hands this process over to the program at argv[1] the way the post-compile utility does.
#include <cstdio>

#include "post_compile.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  zobrin::make_launch_host()->replace_process(argv[1]);
  std::fprintf(stderr, "could not start %s\n", argv[1]);
  return 1;
}
