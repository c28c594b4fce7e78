// The hand-over as an IDE's upload step meets it, through the real programs and the virtual
// board host, on a network and display of its own:
//  - warm: the loader runs, a simulated Zobrin 2.0 runs its old program; from the start of
//    `zobrin_post_compile -reboot` to the board running the new program, and from there to
//    the utility's return (the end of the upload step). Against the 100 ms between two status
//    reads, what a utility that only reads the status adds at worst.
//  - cold: no loader runs; `zobrin_post_compile` starts it. From the loader's listener coming
//    up (seen in the kernel's socket table, which asks the loader nothing) to the utility
//    being connected, and to its return.
// Board events carry the board's own milliseconds since it was added, on the same monotonic
// clock as this process: each round anchors them with a state change asked for here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim_client.h"
#include "sim_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr double kGoalMs = 10.0;
constexpr double kStatusPauseMs = 100.0;
constexpr int kControlPort = 3149;

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double steady_ms() {
  return std::chrono::duration<double, std::milli>(Steady::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True while a socket listens on the first control port in this network namespace: asked of
// the kernel's socket table for listeners alone (reading all of /proc/net/tcp takes
// milliseconds on a busy machine, longer than what is measured here).
bool listening() {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << 10;  // TCP_LISTEN
  bool found = false, done = false;
  if (send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char buffer[16384];
    while (!done) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(m->id.idiag_sport) == kControlPort &&
            m->id.idiag_src[0] == htonl(INADDR_LOOPBACK))
          found = true;
      }
    }
  }
  close(fd);
  return found;
}

// Runs a program to its end; returns its exit status.
int run_program(const std::vector<std::string>& args, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  require(spawned == 0, "cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The loaders this bench started: detached by the utility, so found by the mark in their
// environment.
std::vector<pid_t> our_loaders(const std::string& mark) {
  std::vector<pid_t> pids;
  const fs::path loader = fs::canonical(ZOBRIN_BIN_DIR "/zobrin");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != loader || ec) continue;
    std::string env = slurp(entry.path() / "environ");
    std::replace(env.begin(), env.end(), '\0', '\n');
    if (("\n" + env).find("\n" + mark + "\n") != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

void end_loaders(const std::string& mark) {
  for (pid_t pid : our_loaders(mark)) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) usleep(10'000);
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
  for (int i = 0; i < 500 && listening(); ++i) usleep(10'000);
  require(!listening(), "the loader's control port stayed open after it ended");
}

// The shared log's "HH:MM:SS.mmm" of the first line holding text, as milliseconds of the
// local day; -1 when there is none.
double logged_ms(const fs::path& log, const std::string& text) {
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) == std::string::npos) continue;
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) == 4)
      return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
  }
  return -1;
}

double wall_ms_of_day() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const double ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count() -
                    static_cast<double>(t) * 1000.0;
  return ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + tm.tm_sec) * 1000.0 + ms;
}

struct Bench {
  fs::path dir, tools, sketch, log;
  std::string mark;
  zobrin::test::SimProcess sim;
  zobrin::SimClient host{sim.socket_path()};

  std::vector<std::string> ask(const std::string& line) {
    std::vector<std::string> data;
    std::string final;
    require(host.request(line, data, final) && zobrin::sim_reply_ok(final),
            "the host refused '" + line + "': " + final);
    return data;
  }

  // The board's events after number since as (number, board ms, kind detail).
  struct Event {
    unsigned long long seq = 0;
    long ms = 0;
    std::string what;
  };
  std::vector<Event> events(unsigned long long since) {
    std::vector<Event> out;
    for (const std::string& line : ask("events b1 " + std::to_string(since))) {
      Event e;
      int used = 0;
      if (std::sscanf(line.c_str(), "event %llu %ld %n", &e.seq, &e.ms, &used) < 2) continue;
      e.what = line.substr(static_cast<std::size_t>(used));
      out.push_back(e);
    }
    return out;
  }

  // Sets the running board running again, which it records as an event: the board's
  // milliseconds plus the result are this process's. *since becomes that event's number.
  double anchor(unsigned long long* since) {
    const double before = steady_ms();
    ask("set b1 state=running");
    const double after = steady_ms();
    const std::vector<Event> all = events(0);
    require(!all.empty() && all.back().what == "state running", "no anchor event");
    *since = all.back().seq;
    return (before + after) / 2 - static_cast<double>(all.back().ms);
  }

  int post_compile(bool reboot) {
    std::vector<std::string> args = {tools / "zobrin_post_compile", "-file=blink",
                                     "-path=" + sketch.string(), "-tools=" + tools.string()};
    if (reboot) args.push_back("-reboot");
    return run_program(args, dir / "post_compile.out");
  }
};

struct Warm {
  std::vector<double> to_running, running_to_end, total;
};

Warm warm_rounds(Bench& b) {
  Warm w;
  // Once so that the loader runs and holds the file, as after the first upload of a session.
  require(b.post_compile(false) == 0,
          "the first hand-over failed: " + slurp(b.dir / "post_compile.out"));
  for (int r = 0; r < kRounds; ++r) {
    unsigned long long since = 0;
    const double offset = b.anchor(&since);
    // Past the loader's guard against a board that returns too soon.
    usleep(1'200'000);
    const double start = steady_ms();
    const int status = b.post_compile(true);
    const double end = steady_ms();
    require(status == 0,
            "zobrin_post_compile -reboot failed: " + slurp(b.dir / "post_compile.out"));
    double running = -1;
    bool programmed = false;
    for (const Bench::Event& e : b.events(since)) {
      if (e.what.rfind("block", 0) == 0) programmed = true;
      if (programmed && e.what == "state running") running = offset + static_cast<double>(e.ms);
    }
    require(running > 0, "the board was not programmed and running again");
    w.to_running.push_back(running - start);
    w.running_to_end.push_back(end - running);
    w.total.push_back(end - start);
  }
  return w;
}

struct Cold {
  std::vector<double> connected, returned, listener;
};

Cold cold_rounds(Bench& b) {
  Cold c;
  for (int r = 0; r < kRounds; ++r) {
    end_loaders(b.mark);
    std::remove(b.log.c_str());
    std::atomic<bool> stop{false};
    std::atomic<double> up_wall{-1}, up_steady{-1};
    std::thread watch([&] {
      while (!stop) {
        if (listening()) {
          up_wall = wall_ms_of_day();
          up_steady = steady_ms();
          return;
        }
        usleep(50);
      }
    });
    const double start = steady_ms();
    const int status = b.post_compile(false);
    const double end = steady_ms();
    stop = true;
    watch.join();
    require(status == 0, "the cold hand-over failed: " + slurp(b.dir / "post_compile.out"));
    require(up_steady > 0, "the loader's listener was never seen");
    const double connected = logged_ms(b.log, "post_compile: Connected to port 3149");
    require(connected >= 0, "the utility's log has no connection");
    c.listener.push_back(up_steady - start);
    c.connected.push_back(connected - up_wall);
    c.returned.push_back(end - up_steady);
  }
  return c;
}

void print_each(const char* label, const std::vector<double>& v) {
  std::printf("  %-44s", label);
  for (double x : v) std::printf(" %5.1f", x);
  std::printf("  median %.1f ms\n", median(v));
}

int run() {
  Bench b;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrin-handover-bench-XXXXXX";
  require(mkdtemp(tmpl.data()) != nullptr, "no temporary directory");
  b.dir = tmpl;
  b.tools = b.dir / "tools";
  b.sketch = b.dir / "sketch";
  b.log = fs::path(tmp && *tmp ? tmp : "/tmp") / "zobrin_reboot_log.txt";
  b.mark = "ZOBRIN_HANDOVER_BENCH=" + std::to_string(getpid());
  putenv(b.mark.data());
  fs::create_directories(b.tools);
  fs::create_directories(b.sketch);
  for (const char* program : {"zobrin", "zobrin_post_compile", "zobrin_reboot"})
    fs::create_symlink(fs::path(ZOBRIN_BIN_DIR) / program, b.tools / program);
  const fs::path hex = fs::path(ZOBRIN_FIXTURES_DIR) / "firmware/avr/at90usb162.hex";
  fs::copy_file(hex, b.sketch / "blink.hex");
  require(
      b.sim.run("add b1 0x1B --state running --interface serial --program " + hex.string()) == 0,
      "the simulated Zobrin 2.0 could not be added");
  b.ask(
      "set b1 erase_ms=0 block_ms=0 leave_ms=0 reenumerate_ms=0 reboot_ms=0 eeprom_ms=0 "
      "eeprom_byte_us=0");

  int status = 0;
  try {
    const Cold cold = cold_rounds(b);
    const Warm warm = warm_rounds(b);
    std::printf(
        "handover, warm: zobrin_post_compile -reboot with the loader running, a simulated Zobrin\n"
        "  2.0 (answering at once) running its old program; %d rounds\n",
        kRounds);
    print_each("end of compile -> board running:", warm.to_running);
    print_each("board running -> upload step ended:", warm.running_to_end);
    print_each("end of compile -> upload step ended:", warm.total);
    const double tail = median(warm.running_to_end);
    std::printf(
        "  end of compile -> board running -> upload step ended: %.1f -> %.1f ms (goal: ended\n"
        "  within %.0f ms of the board running: %s); ratio, the tail / goal %.2f, / one status "
        "pause (%.0f ms) %.2f\n",
        median(warm.to_running), median(warm.total), kGoalMs, tail <= kGoalMs ? "met" : "missed",
        tail / kGoalMs, kStatusPauseMs, tail / kStatusPauseMs);
    std::printf(
        "handover, cold: zobrin_post_compile starting the loader (no -reboot); %d rounds, from "
        "the\n"
        "  loader's listener on 127.0.0.1:3149 appearing in the socket table\n",
        kRounds);
    print_each("utility start -> loader's listener up:", cold.listener);
    print_each("listener up -> utility connected (its log):", cold.connected);
    print_each("listener up -> utility returned:", cold.returned);
    const double hand = median(cold.connected);
    std::printf(
        "  cold hand-over against the loader's start: connected %.1f ms after its listener "
        "(goal:\n  within %.0f ms: %s); ratio / goal %.2f, / one connect pause (%.0f ms) %.2f\n",
        hand, kGoalMs, hand <= kGoalMs ? "met" : "missed", hand / kGoalMs, kStatusPauseMs,
        hand / kStatusPauseMs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handover bench: %s\n", e.what());
    status = 1;
  }
  end_loaders(b.mark);
  fs::remove_all(b.dir);
  return status;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handover bench: %s\n", e.what());
    return 1;
  }
}
