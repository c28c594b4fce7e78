// zobrin_sim serve out of file descriptors, clients still queued that it cannot take: it waits
// for a descriptor instead of trying again and again, and its own user's clients are served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client.h"

namespace zobrin {
namespace {

constexpr rlim_t kDescriptors = 64;

// The host, started with at most kDescriptors open files, as `ulimit -n` leaves it.
class ExhaustedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
           ("sim_descriptors_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    socket_ = (dir_ / "sim.sock").string();
    const std::string sim = std::string(ZOBRIN_BIN_DIR) + "/zobrin_sim";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const rlimit few{kDescriptors, kDescriptors};
      setrlimit(RLIMIT_NOFILE, &few);
      setenv("ZOBRIN_SIM", socket_.c_str(), 1);
      execl(sim.c_str(), sim.c_str(), "serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && owner_.connect(socket_) != ""; ++i) usleep(20000);
    ASSERT_EQ(ask(owner_, "list"), "ok");
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  static std::string ask(sim::Client& c, const std::string& line) {
    std::vector<std::string> lines;
    std::string final;
    c.request(line, lines, final);
    return final;
  }

  // A connection that sends nothing; -1 when the host's queue has no room for it now.
  int idle_connection() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  // The host's descriptors below its limit (it may have inherited some above): all of them
  // taken is when it can open no more.
  std::size_t host_descriptors() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      n += std::stoul(it->path().filename().string()) < kDescriptors;
    return n;
  }

  // The state letter of the host's main thread, the one that accepts (R running, S asleep...).
  char main_thread_state() const {
    const std::string id = std::to_string(pid_);
    std::ifstream stat("/proc/" + id + "/task/" + id + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');  // after the program's name, which may hold spaces
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
  }

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  sim::Client owner_;
  std::vector<int> held_;
};

TEST_F(ExhaustedHost, WaitsForADescriptorAndServesItsUser) {
  // Far more clients than descriptors: the host takes what it can, the rest stay queued.
  // A full queue refuses a connect until the host takes one: those are tried again, until the
  // host has run out with its queue full.
  for (int tries = 0; held_.size() < 100 && tries < 30000; ++tries) {
    const int fd = idle_connection();
    if (fd >= 0) {
      held_.push_back(fd);
    } else if (held_.size() > kDescriptors && host_descriptors() >= kDescriptors) {
      break;
    } else {
      usleep(1000);
    }
  }
  ASSERT_GT(held_.size(), kDescriptors) << "too few clients queued to run the host out";
  ASSERT_EQ(host_descriptors(), kDescriptors) << "the host did not run out of descriptors";

  // With clients it cannot take still queued, the accepting thread sleeps: one that retried
  // at once every time would never be seen asleep.
  bool asleep = false;
  for (int i = 0; i < 500 && !asleep; ++i) {
    asleep = main_thread_state() == 'S';
    if (!asleep) usleep(10000);
  }
  EXPECT_TRUE(asleep) << "the host's accepting thread never sleeps while out of descriptors";

  EXPECT_EQ(ask(owner_, "list"), "ok") << "a client already connected is no longer served";

  // Connections that end give their descriptors to the queued clients, and to new ones.
  for (int i = 0; i < 40; ++i) {
    close(held_.back());
    held_.pop_back();
  }
  sim::Client late;
  ASSERT_EQ(late.connect(socket_), "");
  EXPECT_EQ(ask(late, "list"), "ok");
}

}  // namespace
}  // namespace zobrin
