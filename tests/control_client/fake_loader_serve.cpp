// A loader from before "utf8:on" on the first control port (or the one given), for programs
// run as a user starts them: it answers as the fake loader's model does and appends every line
// it receives to a file, each as it arrives. Ends on SIGTERM or SIGINT.
//   fake_loader_serve [--port N] RECEIVED_FILE
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_loader.h"

int main(int argc, char** argv) {
  int port = 3149;
  if (argc == 4 && std::strcmp(argv[1], "--port") == 0) {
    port = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_loader_serve [--port N] RECEIVED_FILE\n");
    return 2;
  }
  // Blocked before the server's thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::FILE* out = std::fopen(argv[1], "ab");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  zobrin::testing::FakeLoader loader(port, zobrin::testing::LoaderModel{});
  if (!loader.listening()) return 1;
  loader.on_line([out](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  int signal = 0;
  sigwait(&stop, &signal);
  loader.on_line(nullptr);
  std::fclose(out);
  return 0;
}
