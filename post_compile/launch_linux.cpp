// Starting the loader and handing over to the reboot utility on Linux.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "post_compile.h"

namespace zobrin {
namespace {

class LinuxLaunchHost : public LaunchHost {
 public:
  char path_separator() const override { return '/'; }
  const char* program_suffix() const override { return ""; }
  bool start_detached(const std::string& path) override;
  bool replace_process(const std::string& path) override;
};

bool LinuxLaunchHost::start_detached(const std::string& path) {
  // The build environment waits for every process that holds its output pipes, so the loader
  // gets a session of its own, /dev/null for its standard streams, and is no child of ours.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; an errno arrives when it failed.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

bool LinuxLaunchHost::replace_process(const std::string& path) {
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return false;
}

}  // namespace

std::unique_ptr<LaunchHost> make_launch_host() { return std::make_unique<LinuxLaunchHost>(); }

}  // namespace zobrin
