// Stands in for the reboot utility whose board did not answer: says how many arguments its
// runtime counted (1 when started with its path alone) and ends with status 7, so that a caller
// shows whether it passes both on.
#include <cstdio>

int main(int argc, char**) {
  std::printf("stand-in: argc=%d\n", argc);
  std::fflush(stdout);
  return 7;
}
