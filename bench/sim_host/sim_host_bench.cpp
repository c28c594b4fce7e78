// The virtual board host's processor time over two seconds of wall time with a hundred idle
// clients: out of file descriptors with clients still queued, beside the same host with
// descriptors to spare (where it sleeps): a host that retried its accepts at once would burn
// a whole processor in the first case.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// User and system time of process pid, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  const char* p = text.c_str() + end + 2;
  long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int field = 3; field < 14; ++field) p = std::strchr(p, ' ') + 1;
  if (std::sscanf(p, "%ld %ld", &utime, &stime) != 2) return -1;
  return utime + stime;
}

// Percent of one processor the host used over two seconds, started with at most limit
// descriptors and a hundred clients that connect and send nothing.
double host_cpu_percent(rlim_t limit) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string socket_path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/sim_host_bench." + std::to_string(getpid());
  const std::string sim = std::string(ZOBRIN_BIN_DIR) + "/zobrin_sim";
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit few{limit, limit};
    setrlimit(RLIMIT_NOFILE, &few);
    setenv("ZOBRIN_SIM", socket_path.c_str(), 1);
    execl(sim.c_str(), sim.c_str(), "serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
  std::vector<int> held;
  for (int tries = 0; held.size() < 100 && tries < 20000; ++tries) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      held.push_back(fd);
    } else {
      close(fd);
      usleep(1000);
    }
  }
  usleep(200000);  // settled: the host took what it could
  const long before = cpu_ticks(pid);
  sleep(2);
  const long after = cpu_ticks(pid);
  for (int fd : held) close(fd);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
         2.0;
}

}  // namespace

int main() {
  const double spare = host_cpu_percent(4096);
  const double out = host_cpu_percent(64);
  std::printf("zobrin_sim serve, a hundred idle clients, processor over 2 s of wall time:\n");
  std::printf("  with descriptors to spare:                 %.1f %%\n", spare);
  std::printf("  out of descriptors (ulimit -n 64), queued: %.1f %%\n", out);
  std::printf("  difference, out of descriptors - to spare: %.1f points (a spinning host: ~100)\n",
              out - spare);
  return 0;
}
