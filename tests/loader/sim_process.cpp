/*
 * Runs shell commands through a pipe and keeps a simulator host alive as a child process for the
 * lifetime of an object. The constructor exports the socket path before it forks, so the child and
 * the later command lines inherit the same ZOBRIN_SIM. The destructor asks the host to stop
 * through that same command line.
 */
#include "sim_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zobrin::test {

int run_command(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimProcess::SimProcess() {
  const char* tmp = std::getenv("TMPDIR");
  socket_ = std::string(tmp ? tmp : "/tmp") + "/zobrin-sim-" + std::to_string(getpid()) + ".sock";
  setenv("ZOBRIN_SIM", socket_.c_str(), 1);
  pid_ = fork();
  if (pid_ == 0) {
    execl(ZOBRIN_BIN_DIR "/zobrin_sim", "zobrin_sim", "serve", static_cast<char*>(nullptr));
    // Reached when execl fails; _exit leaves without running exit handlers or flushing stdio
    // buffers copied from the parent.
    _exit(127);
  }
  if (run("ping --timeout 10") != 0) throw std::runtime_error("zobrin_sim did not start");
}

SimProcess::~SimProcess() {
  run("stop");
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  unsetenv("ZOBRIN_SIM");
}

int SimProcess::run(const std::string& args, std::string* out) const {
  return run_command(std::string(ZOBRIN_BIN_DIR "/zobrin_sim ") + args + " 2>&1", out);
}

}  // namespace zobrin::test
