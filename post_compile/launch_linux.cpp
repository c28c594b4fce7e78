// Starting the loader and handing over to the reboot utility on Linux.
#include <fcntl.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "post_compile.h"

namespace zobrin {
namespace {

class LinuxLaunchHost : public LaunchHost {
 public:
  ~LinuxLaunchHost() override {
    if (output_ >= 0) ::close(output_);
  }
  char path_separator() const override { return '/'; }
  const char* program_suffix() const override { return ""; }
  bool full_directory(const std::string& path, std::string& full, std::string& problem) override;
  bool file_exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  bool start_detached(const std::string& path) override;
  bool run_reboot(const std::string& path, int& status) override;
  std::string start_problem() override;
  long running_loader_pid() override;

 private:
  // Whether the started loader has ended; its status is collected the first time.
  bool ended();

  std::string path_;
  pid_t child_ = -1;
  bool ended_ = false;
  std::optional<int> end_status_;  // none when it could not be collected
  int exec_error_ = 0;
  // The loader's standard output and error: a file with no name, readable here while the loader
  // holds it and gone with the loader, so a loader that cannot start can be asked why.
  int output_ = -1;
};

int nameless_file() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = std::string(dir) + "/zobrin_start.XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

// The last line of text in the file that is not blank, cut to a length fit for one line.
std::string last_line(int fd) {
  char buffer[16384];
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return "";
  std::string text(buffer, static_cast<std::size_t>(n));
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  std::size_t begin = text.find_last_of('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line = text.substr(begin, end + 1 - begin);
  // The toolkit's log stamps its lines with the time ("12:34:56: "), which says nothing here.
  if (line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == ':' && line[9] == ' ') {
    line.erase(0, 10);
  }
  return line.size() > 300 ? line.substr(0, 300) + "..." : line;
}

// The loader outlives us: any other descriptor the build environment gave us (a pipe it waits
// on to end) must not stay open in it. Run in the forked child, before exec.
void keep_only_standard_streams() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  long highest = ::sysconf(_SC_OPEN_MAX);
  if (highest < 0 || highest > 65536) highest = 65536;
  for (int fd = 3; fd < highest; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

bool start_detached_with(const std::string& path, int output, pid_t& child, int& exec_error) {
  // The build environment waits for every process that holds its output pipes, so the loader
  // gets a session of its own and none of our standard streams.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  child = ::fork();
  if (child < 0) {
    exec_error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 0);
    int out = output >= 0 ? output : null;
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (null > 2) ::close(null);
    keep_only_standard_streams();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  // The pipe closes on a successful exec; an errno arrives when it failed.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return true;
  exec_error = n == sizeof error ? error : EIO;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  return false;
}

bool LinuxLaunchHost::start_detached(const std::string& path) {
  path_ = path;
  exec_error_ = 0;
  ended_ = false;
  end_status_.reset();
  if (output_ < 0) output_ = nameless_file();
  return start_detached_with(path, output_, child_, exec_error_);
}

bool LinuxLaunchHost::ended() {
  if (child_ <= 0 || ended_) return ended_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Not ours to wait for (ECHILD) means gone as well: nothing is left to ask it.
  if (r == 0) return false;
  ended_ = true;
  if (r == child_) end_status_ = status;
  return true;
}

long LinuxLaunchHost::running_loader_pid() { return child_ > 0 && !ended() ? child_ : 0; }

std::string LinuxLaunchHost::start_problem() {
  if (exec_error_ != 0) return "cannot start " + path_ + ": " + std::strerror(exec_error_);
  if (child_ <= 0 || !ended()) return "";
  child_ = -1;
  std::string problem = "the loader " + path_ + " ended before it answered";
  if (end_status_) {
    const int status = *end_status_;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // Its instance check found another loader of this user, and that one does not answer.
      return problem + " (exit status 0): another Zobrin Loader of this user is running";
    }
    if (WIFEXITED(status)) {
      problem += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (WIFSIGNALED(status)) {
      problem += std::string(" (") + ::strsignal(WTERMSIG(status)) + ")";
    }
  }
  std::string said = output_ >= 0 ? last_line(output_) : "";
  if (!said.empty()) return problem + ": " + said;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) {
    return problem + ": no display (DISPLAY and WAYLAND_DISPLAY are unset)";
  }
  return problem;
}

bool LinuxLaunchHost::full_directory(const std::string& path, std::string& full,
                                     std::string& problem) {
  if (!path.empty() && path[0] == '/') {
    full = path;
    return true;
  }
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) {
    problem = std::strerror(errno);
    return false;
  }
  full = cwd;
  std::free(cwd);
  if (full.empty() || full[0] != '/') {
    problem = "the working directory is outside this process's root";
    return false;
  }
  if (!path.empty()) {
    if (full.back() != '/') full += '/';
    full += path;
  }
  return true;
}

bool LinuxLaunchHost::run_reboot(const std::string& path, int&) {
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return false;
}

}  // namespace

std::unique_ptr<LaunchHost> make_launch_host() { return std::make_unique<LinuxLaunchHost>(); }

}  // namespace zobrin
