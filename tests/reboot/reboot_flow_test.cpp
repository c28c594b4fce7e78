// zobrin_reboot as a user runs it: the real program, the real virtual board host, and a scripted
// loader on the control port (for what only a script can provoke). Runs in its own network
// namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_loader.h"
#include "reboot_requests.h"
#include "zobrin_build_settings.h"

extern char** environ;

namespace zobrin {
namespace {

using testing::FakeLoader;
using testing::LoaderModel;

std::string bin(const std::string& name) { return std::string(ZOBRIN_BIN_DIR) + "/" + name; }
std::string tmp_dir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the paths built from it would start at the root
  // directory.
  return t && *t ? t : "/tmp";
}
// A file that does not exist gives an empty string, so reading a log that was never written yields
// no lines rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Drops the carriage return of CRLF endings, so "a\r\nb\n" becomes "a" and "b". A final
    // newline adds no empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
// Counts whole lines, so looking for "retry 4" would not also count "retry 40" to "retry 49".
int count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Result {
  int status = -1;
  std::string out, err;
  std::vector<std::string> lines;
};

// Runs a program with args, its standard output and error captured, and waits for it.
Result run(const std::string& program, const std::vector<std::string>& args) {
  std::string out_path = tmp_dir() + "/run.out", err_path = tmp_dir() + "/run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  Result r;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  r.lines = lines_of(r.out);
  return r;
}

// Uses run() too, so it overwrites run.out; the earlier Result is not affected because it already
// holds its text.
int sim(const std::vector<std::string>& args) { return run(bin("zobrin_sim"), args).status; }

// One request to the virtual board host; returns its data lines and final line.
std::vector<std::string> sim_request(const std::string& line) {
  std::vector<std::string> reply;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // ZOBRIN_SIM has to be set, since a null pointer cannot initialise a string. SetUp sets it and
  // TearDown clears it last.
  std::string path = std::getenv("ZOBRIN_SIM");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // A failed connection gives an empty reply without even a final line, which callers such as
  // events() then see as no events.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  std::string request = line + "\n";
  (void)!::write(fd, request.data(), request.size());
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // One read can bring several lines or only part of one, so complete lines are used up from the
    // buffer before more is read. Without this order the loop could block although the final line
    // had already arrived.
    auto lf = buffer.find('\n');
    if (lf != std::string::npos) {
      std::string l = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      reply.push_back(l);
      // A reply ends with "ok", "ok " and some text, or a line starting with "err". The host need
      // not close the connection, so missing this line would leave the loop waiting in read.
      if (l == "ok" || l.rfind("ok ", 0) == 0 || l.rfind("err", 0) == 0) break;
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // If the host closes early, the lines received so far are returned and any unfinished one is
    // dropped.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

// Events of one board as "KIND DETAIL" texts, oldest first.
std::vector<std::string> events(const std::string& board) {
  std::vector<std::string> kinds;
  for (const auto& line : sim_request("events " + board)) {
    std::istringstream in(line);
    std::string tag, seq, ms, rest;
    // Takes a line such as "event 7 120 request hid" apart: the tag, two fields that are skipped,
    // and the rest, "request hid", which is kept. The closing "ok" line has too few fields and is
    // passed over here.
    if (!(in >> tag >> seq >> ms) || tag != "event") continue;
    std::getline(in, rest);
    kinds.push_back(rest.substr(rest.find_first_not_of(' ')));
  }
  return kinds;
}
// The prefix decides how narrow the count is: "request" takes in serial and HID requests alike,
// "request hid" only the latter.
int events_starting(const std::string& board, const std::string& prefix) {
  auto all = events(board);
  return static_cast<int>(std::count_if(
      all.begin(), all.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// Boards in their bootloader now: what a loader would have counted coming online.
unsigned boards_in_bootloader() {
  unsigned n = 0;
  for (const auto& line : sim_request("list"))
    if (line.rfind("board ", 0) == 0 && contains(line, " bootloader")) ++n;
  return n;
}

const std::string running_program =
    std::string(ZOBRIN_FIXTURES_DIR) + "/firmware/avr/atmega32u4.hex";

// A loader that counts a board coming online whenever the virtual board host has one in its
// bootloader, as the real loader's device watch would.
LoaderModel watching_loader(LoaderModel m) {
  // The hook keeps its own copy of the model, made before the hook is installed, and adjusts a
  // fresh copy for each status request. With ready_loader's count of 3, the status shows 3 while
  // the board runs and 4 once it is in its bootloader, which is the rise the utility waits for.
  m.status_block = [m](int) {
    LoaderModel shown = m;
    shown.online_count = m.online_count + boards_in_bootloader();
    return testing::status_block_text(shown);
  };
  return m;
}

// The state in which the utility can go straight to its reboot requests: a readable file,
// automatic mode on and no board online. Tests change single fields to reach the other paths. The
// count starts at 3 rather than 0, so success has to come from a rise and not from a nonzero
// value.
LoaderModel ready_loader() {
  LoaderModel m;
  m.dir = "/home/user/sketch/";
  m.file = "blink.hex";
  m.readable = 1;
  m.auto_ = 1;
  m.online_count = 3;
  return m;
}

// Gives each test its own board host process, reached through a socket under the temporary
// directory. The environment variable carries the socket's path to the programs that run() starts
// and to sim_request(). The paths are fixed, so tests sharing one temporary directory cannot run
// at the same time.
class RebootFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_path_ = tmp_dir() + "/sim.sock";
    // Has to come before the spawn, since the child gets a copy of the environment as it is at
    // that moment.
    setenv("ZOBRIN_SIM", socket_path_.c_str(), 1);
    // Leftover lines from an earlier test would upset the counts and the checks on the last line.
    std::remove(log_path().c_str());
    std::string program = bin("zobrin_sim");
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("serve"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (tmp_dir() + "/sim.err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_EQ(posix_spawn(&sim_pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn returns before the server is listening. This ping, with its time limit, makes sure
    // it answers before a test sends its first command.
    ASSERT_EQ(sim({"ping", "--timeout", "5"}), 0);
  }
  void TearDown() override {
    // The stop has to come before waitpid, which would otherwise wait for a server that was never
    // told to end, and before unsetenv, because the command finds the server through that
    // variable.
    sim({"stop"});
    int status;
    waitpid(sim_pid_, &status, 0);
    unsetenv("ZOBRIN_SIM");
  }
  static std::string log_path() { return tmp_dir() + "/zobrin_reboot_log.txt"; }
  // Log lines without their time stamps and tag.
  static std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& line : lines_of(slurp(log_path()))) {
      auto at = line.find(" reboot: ");
      // The tag " reboot: " is 9 characters long, so the text starts 9 past its position. Lines
      // without the tag, such as later lines of a longer message, are kept whole.
      out.push_back(at == std::string::npos ? line : line.substr(at + 9));
    }
    return out;
  }
  static void add_running(const std::string& name, const std::string& interface,
                          const std::string& product = "") {
    std::vector<std::string> args{"add",         name,      "0x1B",      "--state",      "running",
                                  "--interface", interface, "--program", running_program};
    // With no product given the option is left out altogether, so the board host uses its own
    // default.
    if (!product.empty()) {
      args.push_back("--product");
      args.push_back(product);
    }
    // A failed assertion returns only from this helper. The calling test carries on, with the
    // failure recorded under the board's name.
    ASSERT_EQ(sim(args), 0) << name;
  }

  std::string socket_path_;
  pid_t sim_pid_ = -1;
};

const char* no_response = "Zobrin did not respond to a USB-based request to automatically reboot.";
const char* press_button =
    "Please press the PROGRAM MODE BUTTON on your Zobrin to upload your sketch.";

TEST_F(RebootFlow, RunningBoardRebootedThroughEachInterface) {
  struct Case {
    const char* interface;
    const char* product;
    const char* request;
  } cases[] = {{"serial", "", "request serial 134"},
               {"hid", "", "request hid"},
               {"hid", "0x0484", "request hid"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interface) + " " + c.product);
    // Gives b_serial, b_hid and b_hid_disk, so each case looks at the events of its own board.
    std::string name = std::string("b_") + c.interface + (c.product[0] ? "_disk" : "");
    add_running(name, c.interface, c.product);
    // Created inside the loop so that port 3149 is given up at the end of each case, before the
    // next loader needs it.
    FakeLoader loader(3149, watching_loader(ready_loader()));
    ASSERT_TRUE(loader.listening());
    Result r = run(bin("zobrin_reboot"), {"-v"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.lines.back(), "Success") << r.out;
    EXPECT_EQ(events_starting(name, c.request), 1);
    EXPECT_EQ(log_lines().back(), "Disconnect");
    // The verbose run also prints this line, but the log has to hold it exactly once.
    EXPECT_EQ(count_of(log_lines(), "Success"), 1);
    if (c.product[0]) {
      EXPECT_EQ(count_of(r.lines, "Attemping to safely remove USB Disk..."), 1);
      auto e = events(name);
      auto eject =
          std::find_if(e.begin(), e.end(), [](auto& x) { return x.rfind("eject", 0) == 0; });
      auto request =
          std::find_if(e.begin(), e.end(), [](auto& x) { return x.rfind("request", 0) == 0; });
      // Both iterators point into one list ordered from oldest to newest, so the smaller one came
      // first. A missing eject would give e.end(), which is never less than the request, and the
      // check would fail.
      EXPECT_TRUE(eject < request);
    }
    // Automatic mode was already on: nothing but the comment and status reads were sent.
    EXPECT_EQ(loader.received_count("auto:"), 0);
    EXPECT_TRUE(loader.received_line("comment: Halvorix 1.34 - WINDOWS (zobrin_reboot)"));
    // The rebooted board is still in its bootloader. Left in place, it would raise the next
    // loader's count from the first status read on, before any request was made. The log is
    // removed for a similar reason: its lines are counted per case.
    ASSERT_EQ(sim({"remove", name}), 0);
    std::remove(log_path().c_str());
  }
}

// Running boards of the right vendor whose HID interface is not the reboot interface: one on
// another page, one of a product without it. Added before the real board, so a filter that let
// either through would send it the first request.
struct Decoy {
  const char* name;
  const char* product;
  const char* setting;
};
// Each decoy is wrong in one respect only. The first has the same product id as the real board but
// another page; the second has the real page, FFC9, on a product that should not be asked. A
// filter that checks just one of the two would let one of them through.
const Decoy kDecoys[] = {{"page", "0x0486", "usage_page=FF00"},
                         {"product", "0x0483", "usage_page=FFC9"}};

TEST_F(RebootFlow, OnlyTheRebootInterfaceIsAsked) {
  for (const Decoy& d : kDecoys) {
    add_running(d.name, "hid", d.product);
    ASSERT_EQ(sim({"set", d.name, d.setting}), 0);
  }
  add_running("real", "hid", "0x0486");

  // The HID layer and the filter over the host's listing: only the reboot interface is kept.
  {
    struct Lines : RebootOutput {
      std::vector<std::string> logged;
      void log(const std::string& text) override { logged.push_back(text); }
      void verbose(const std::string&) override {}
      void write(const std::string&) override {}
    } out;
    // Runs inside the test itself and talks to the same board host as the utility does, so the
    // filter's result can be seen directly before the whole program is tried.
    std::unique_ptr<RebootHost> host = make_sim_reboot_host(socket_path_);
    RebootRequests requests(*host, out, system_clock(), false);
    requests.find_hid_devices();
    ASSERT_EQ(requests.hid_devices().size(), 1u);
    EXPECT_EQ(requests.hid_devices()[0].product, 0x0486);
    EXPECT_EQ(requests.hid_devices()[0].usage_page, 0xFFC9);
    EXPECT_EQ(out.logged, (std::vector<std::string>{"found HID device, vid=16C0, pid=0486"}));
  }

  // The real utility, one request and then its whole flow: the real board is asked, the
  // decoys are never sent a report.
  Result r = run(bin("zobrin_reboot"), {"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(events_starting("real", "request hid"), 1);
  // The board has to reach its bootloader before it is removed; this also shows that the single
  // request took effect. It is then added again, because the second run needs it running.
  ASSERT_EQ(sim({"wait", "real", "bootloader", "--timeout", "5"}), 0);
  ASSERT_EQ(sim({"remove", "real"}), 0);
  add_running("real", "hid", "0x0486");
  FakeLoader loader(3149, watching_loader(ready_loader()));
  ASSERT_TRUE(loader.listening());
  r = run(bin("zobrin_reboot"), {"-v"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.lines.back(), "Success") << r.out;
  EXPECT_EQ(count_of(r.lines, "do_reset (hid)"), 1) << r.out;
  // Still 1 and not 2: this is the board added the second time, and the earlier request belonged
  // to the one that was removed.
  EXPECT_EQ(events_starting("real", "request hid"), 1);
  for (const Decoy& d : kDecoys) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(events_starting(d.name, "request"), 0);
    EXPECT_EQ(events_starting(d.name, "ignored"), 0);  // no feature report reached it at all
    // Both decoys must still be running their program at the end, whatever the events say.
    EXPECT_EQ(sim({"wait", d.name, "running", "--timeout", "1"}), 0);
  }
}

// The request follows a refused disk removal, and a board with its disk still present reboots.
TEST_F(RebootFlow, DiskBoardRebootsWhenItsDiskCannotBeRemoved) {
  add_running("d", "hid", "0x0484");
  // Four refusals are set up, and below four are seen with no successful eject. The utility
  // therefore gives up on the disk after its fourth try and sends the reboot request regardless.
  ASSERT_EQ(sim({"set", "d", "eject_refused=4"}), 0);
  FakeLoader loader(3149, watching_loader(ready_loader()));
  ASSERT_TRUE(loader.listening());
  Result r = run(bin("zobrin_reboot"), {});
  EXPECT_EQ(r.status, 0) << r.out;
  // These two lines appear even without -v, although the run as a whole succeeds.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Attemping to safely remove USB Disk...",
                                               "Unable to safely remove USB Disk"}))
      << r.out;
  EXPECT_EQ(events_starting("d", "ignored disk removal refused"), 4);
  EXPECT_EQ(events_starting("d", "eject"), 0);
  EXPECT_EQ(events_starting("d", "request hid"), 1);
  EXPECT_EQ(count_of(log_lines(), "Success"), 1);
}

TEST_F(RebootFlow, BoardInItsBootloaderWithAutoOnGetsAutoOffThenOn) {
  add_running("b1", "serial");
  LoaderModel m = ready_loader();
  // The loader reports a board already online, so no reboot is needed and switching automatic mode
  // off and on is enough. The simulated board is left running so that a needless request would
  // show up among its events.
  m.online = 1;
  FakeLoader loader(3149, m);
  Result r = run(bin("zobrin_reboot"), {"-v"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto sent = loader.received();
  // Only the automatic mode commands are kept, in the order sent, so the comparison also rules out
  // a repeated or extra one.
  std::vector<std::string> commands;
  for (const auto& s : sent)
    if (s.rfind("auto:", 0) == 0) commands.push_back(s);
  EXPECT_EQ(commands, (std::vector<std::string>{"auto:off", "auto:on"}));
  EXPECT_EQ(count_of(r.lines, "send: auto:off"), 1);
  EXPECT_EQ(events_starting("b1", "request"), 0);
}

// After the board is back in its bootloader the utility waits for the loader's outcome; a
// loader that stays idle without the means to start (automatic mode switched off in its window,
// or the board gone again) is given up on after a few status reads, each with its reason. Fewer
// such reads are a moment of the loader's, not the end.
TEST_F(RebootFlow, LoaderThatDoesNotStartIsGivenUpOnWithTheReason) {
  struct Case {
    const char* name;
    int automatic, online;  // in the status reads after "auto:on"
    int idle_reads;         // before the outcome comes; -1: never
    int status;
    std::string err;
  } cases[] = {
      {"automatic mode off", 0, 1, -1, 1,
       "Zobrin: the board was NOT programmed: the loader did not start programming it "
       "(automatic mode is off) (r)\n"},
      {"board gone", 1, 0, -1, 1,
       "Zobrin: the board was NOT programmed: the loader did not start programming it (the "
       "board left its bootloader) (r)\n"},
      {"board gone for two reads", 1, 0, 2, 0,
       "Zobrin: blink.hex is programmed into the board (r)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> after_on{-1};
    LoaderModel m = ready_loader();
    m.online = 1;
    m.status_block = [&c, &after_on](int) {
      const int n = after_on < 0 ? -1 : after_on++;
      const bool done = n >= 0 && c.idle_reads >= 0 && n >= c.idle_reads;
      return std::string("dir:/home/user/sketch/\nfile:blink.hex\nreadable:1\nauto:") +
             (n < 0 ? "1" : std::to_string(c.automatic)) +
             "\nonline:" + (n < 0 || done ? "1" : std::to_string(c.online)) +
             "\nonline_count:3\noffline_count:0\nstate:0\ncode_size:64512\noutcome:" +
             (done ? "6 programmed" : "5 programmed") + "\nEOT\n";
    };
    FakeLoader loader(3149, m);
    loader.on_line([&after_on](const std::string& line) {
      if (line == "auto:on") after_on = 0;
    });
    Result r = run(bin("zobrin_reboot"), {});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.idle_reads < 0) {
      // Given up after a few reads, not at the first nor after the two minutes of an outcome.
      EXPECT_GE(after_on.load(), 2);
      EXPECT_LT(after_on.load(), 20);
    }
  }
}

// A loader that tells outcomes is believed at once: here its status never shows the outcome
// (and soon shows the board gone, which alone would end the wait as not started), so only the
// line it tells after "auto:on" can make the run a success.
TEST_F(RebootFlow, OutcomeToldByTheLoaderEndsTheWait) {
  add_running("b1", "serial");
  std::atomic<bool> after_on{false};
  LoaderModel m = ready_loader();
  m.online = 1;
  m.status_block = [&after_on](int) {
    return std::string("dir:/home/user/sketch/\nfile:blink.hex\nreadable:1\nauto:1\nonline:") +
           (after_on ? "0" : "1") +
           "\nonline_count:3\noffline_count:0\nstate:0\ncode_size:64512\noutcome:5 "
           "programmed\nEOT\n";
  };
  m.replies = {{"outcome:tell", "Ok\r\n"}, {"auto:on", "Ok\r\noutcome:6 programmed\n"}};
  FakeLoader loader(3149, m);
  loader.on_line([&after_on](const std::string& line) {
    if (line == "auto:on") after_on = true;
  });
  Result r = run(bin("zobrin_reboot"), {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Zobrin: blink.hex is programmed into the board (r)\n");
  EXPECT_EQ(loader.received_count("outcome:tell"), 1);
  EXPECT_EQ(count_of(log_lines(), "Told outcome = 6 programmed"), 1);
}

TEST_F(RebootFlow, AutoModeOffIsSwitchedOnBeforeTheRequest) {
  add_running("b1", "hid");
  LoaderModel m = ready_loader();
  // The opposite of the previous case: with the mode off and no board online, a single auto:on is
  // enough and auto:off must not be sent.
  m.auto_ = 0;
  FakeLoader loader(3149, watching_loader(m));
  Result r = run(bin("zobrin_reboot"), {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(loader.received_count("auto:on"), 1);
  EXPECT_EQ(loader.received_count("auto:off"), 0);
  EXPECT_EQ(events_starting("b1", "request hid"), 1);
  EXPECT_TRUE(r.out.empty()) << r.out;  // without -v a success is silent
}

TEST_F(RebootFlow, NoCandidatesMeansFiftyReadsAndTheTwoLines) {
  FakeLoader loader(3149, ready_loader());
  Result r = run(bin("zobrin_reboot"), {"-v"});
  // No board answered, which is no failure: the loader waits for it in automatic mode.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.lines, "status read, retry 0"), 1);
  EXPECT_EQ(count_of(r.lines, "status read, retry 49"), 1);
  EXPECT_EQ(count_of(r.lines, "status read, retry 50"), 0);
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[r.lines.size() - 2], no_response);
  EXPECT_EQ(r.lines.back(), press_button);
  EXPECT_EQ(loader.received_count("status"), 1 + 50);  // the idle check, then 50 reads
  auto log = log_lines();
  EXPECT_EQ(count_of(log, no_response), 1);
  EXPECT_EQ(count_of(log, press_button), 0);
  EXPECT_EQ(log.back(), "Disconnect");
}

TEST_F(RebootFlow, TwoSerialPortsAndOneHidDeviceInOrder) {
  add_running("s1", "serial");
  add_running("h1", "hid");
  add_running("s2", "serial");
  for (const char* b : {"s1", "h1", "s2"}) ASSERT_EQ(sim({"set", b, "ignore_reboot=1"}), 0);
  FakeLoader loader(3149, watching_loader(ready_loader()));
  Result r = run(bin("zobrin_reboot"), {"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines.back(), press_button);

  std::vector<std::string> resets;
  for (const auto& line : log_lines())
    if (line.rfind("do_reset", 0) == 0) resets.push_back(line);
  ASSERT_EQ(resets.size(), 3u);
  EXPECT_TRUE(contains(resets[0], "(serial) sim:s1:tty")) << resets[0];
  EXPECT_EQ(resets[1], "do_reset (hid)");
  EXPECT_TRUE(contains(resets[2], "(serial) sim:s2:tty")) << resets[2];
  for (const char* b : {"s1", "h1", "s2"}) EXPECT_EQ(events_starting(b, "request"), 1) << b;

  // 41 reads after each of the first two requests, 50 after the last.
  EXPECT_EQ(count_of(r.lines, "status read, retry 0"), 3);
  EXPECT_EQ(count_of(r.lines, "status read, retry 40"), 3);
  EXPECT_EQ(count_of(r.lines, "status read, retry 41"), 1);
  EXPECT_EQ(count_of(r.lines, "status read, retry 49"), 1);
  EXPECT_EQ(loader.received_count("status"), 1 + 41 + 41 + 50);
}

TEST_F(RebootFlow, BoardThatIgnoresTheRequest) {
  add_running("b1", "serial");
  ASSERT_EQ(sim({"set", "b1", "ignore_reboot=1"}), 0);
  FakeLoader loader(3149, watching_loader(ready_loader()));
  Result r = run(bin("zobrin_reboot"), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{no_response, press_button}));
  EXPECT_EQ(events_starting("b1", "ignored"), 1);
  EXPECT_EQ(loader.received_count("status"), 1 + 50);
}

TEST_F(RebootFlow, SingleRequestWithoutTheLoader) {
  add_running("b1", "serial");
  Result r = run(bin("zobrin_reboot"), {"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(events_starting("b1", "request serial 134"), 1);
  auto log = log_lines();
  // The log must not show even an attempt to connect, so -s works with no loader running, as here.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](auto& l) { return l.rfind("Connect attempt", 0) == 0; }),
            0);

  ASSERT_EQ(sim({"remove", "b1"}), 0);
  // With no board left there is nothing to ask, yet the run still counts as a success and prints
  // nothing.
  r = run(bin("zobrin_reboot"), {"-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(RebootFlow, VerboseTwicePrintsTheBannerTwice) {
  // The unknown word between the options is passed over. Each -v prints the banner, and the two
  // banners are the first two lines of output.
  Result r = run(bin("zobrin_reboot"), {"-v", "other", "-v", "-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.lines, "zobrin_reboot, verbose mode"), 2);
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "zobrin_reboot, verbose mode");
  EXPECT_EQ(r.lines[1], "zobrin_reboot, verbose mode");
}

TEST_F(RebootFlow, NoLoader) {
  add_running("b1", "serial");
  // No loader is created here, and the separate network namespace keeps one running on the machine
  // from being found.
  Result r = run(bin("zobrin_reboot"), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Unable find Zobrin Loader.  (r)  Is the Zobrin Loader application running?\n"
            "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n");
  // The candidates were found first, but no request went out.
  auto log = log_lines();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](auto& l) { return l.rfind("add_serial_name, sim:b1:tty", 0) == 0; }),
            1);
  // The board was found, but with no loader to program it, rebooting it would only have stopped
  // its sketch.
  EXPECT_EQ(events_starting("b1", "request"), 0);
}

TEST_F(RebootFlow, LoaderRefusalsEndWithTheirMessages) {
  std::string notice = "This error should never happen.  Please report this to ";
  struct Case {
    const char* what;
    std::function<void(LoaderModel&)> setup;
    // Both texts are compared as beginnings only. The log line can be shorter than the printed
    // message, which may go on with the version found or the notice.
    std::string starts;
    std::string log_line;
  } cases[] = {
      {"old loader", [](LoaderModel& m) { m.greeting = "Zobrin Loader 1.32\r\n"; },
       "Please upgrade Zobrin Loader application.  Found version 1.32, but the minimum required is "
       "1.33.\n",
       "Please upgrade Zobrin Loader application."},
      {"comment refused",
       [](LoaderModel& m) {
         m.replies = {{"comment:", "Err, unknown command\r\n"}};
       },
       "Zobrin Loader error responding to comment (r)\n",
       "Zobrin Loader error responding to comment (r)"},
      {"busy", [](LoaderModel& m) { m.busy_status_reads = -1; },
       "Zobrin Loader is currently busy with another operation (r).  Please try again in a few "
       "seconds, or restart "
       "Zobrin Loader.\n",
       "Zobrin Loader is currently busy with another operation (r)."},
      {"unreadable", [](LoaderModel& m) { m.readable = 0; },
       "Zobrin Loader is unable to read your compiled sketch (r)  " + notice,
       "Zobrin Loader is unable to read your compiled sketch (r)"},
      {"auto:on refused",
       [](LoaderModel& m) {
         // Automatic mode has to be off first, or the utility would have no reason to send the
         // auto:on that is refused here.
         m.auto_ = 0;
         m.replies = {{"auto:on", "Err, not idle\r\n"}};
       },
       "Unable to configure Zobrin Loader to Auto mode!  " + notice,
       "Unable to configure Zobrin Loader to Auto mode!"},
      {"auto:off refused",
       [](LoaderModel& m) {
         // A board online with automatic mode on is what makes the utility send auto:off, so the
         // refusal can be provoked.
         m.online = 1;
         m.replies = {{"auto:off", "Err, not idle\r\n"}};
       },
       "Unable to shut off Zobrin Loader auto mode.  " + notice,
       "Unable to shut off Zobrin Loader auto mode."},
  };
  // One board serves all cases, because none of the refusals may lead to a request; its count has
  // to stay at 0 throughout.
  add_running("b1", "serial");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    LoaderModel m = ready_loader();
    // The model is changed before it is handed to the loader, which may take its own copy and
    // start answering at once.
    c.setup(m);
    FakeLoader loader(3149, m);
    ASSERT_TRUE(loader.listening());
    Result r = run(bin("zobrin_reboot"), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts);
    if (c.starts.find(notice) != std::string::npos) {
      // What follows the notice depends on the build settings, so only its last character is
      // checked.
      EXPECT_EQ(r.out.back(), '!');  // the notice ends it, no line feed
    }
    auto log = log_lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](auto& l) {
      return l.rfind(c.log_line, 0) == 0;
    })) << c.what;
    EXPECT_EQ(log.back(), "Disconnect");
    EXPECT_EQ(events_starting("b1", "request"), 0);
  }
}

// A status the client cannot read four times ends the utility at once: the client's message,
// exit status 1, and no orderly goodbye in the log.
TEST_F(RebootFlow, UnreadableStatusEndsTheUtility) {
  // Status requests are numbered from 0, and number 0 is the idle check. In the second case
  // requests 0 to 2 are answered normally and 3 to 6 are broken.
  struct Case {
    const char* what;
    int first_broken;  // status request from which every block lacks its fields
    int requests;      // reboot requests made before that
  } cases[] = {{"at the idle check", 0, 0}, {"in the request loop", 3, 1}};
  // The board and its events are kept through both cases, so the request counts add up. The case
  // that expects none has to stay first.
  add_running("b1", "serial");
  ASSERT_EQ(sim({"set", "b1", "ignore_reboot=1"}), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    LoaderModel m = ready_loader();
    int first_broken = c.first_broken;
    m.status_block = [m, first_broken](int request) {
      // A broken block holds only its end marker, so the client sees a complete answer with the
      // fields missing rather than waiting for more.
      return request >= first_broken ? std::string("EOT\r\n") : testing::status_block_text(m);
    };
    FakeLoader loader(3149, m);
    ASSERT_TRUE(loader.listening());
    Result r = run(bin("zobrin_reboot"), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Error reading Zobrin Loader status!  (tpc)This error should never happen (when "
              "using Arduino).  Please "
              "report this to " +
                  std::string(build::kSupportAddress) +
                  ", hopefully with enough information to reproduce the problem so it can be "
                  "understood and fixed!");
    // Four broken reads end the run: 0 + 4 = 4 status requests in the first case and 3 + 4 = 7 in
    // the second.
    EXPECT_EQ(loader.received_count("status"), c.first_broken + 4);
    EXPECT_EQ(events_starting("b1", "request"), c.requests);
    auto log = log_lines();
    EXPECT_EQ(count_of(log, "Disconnect"), 0);
    EXPECT_EQ(log.back(), "Receive status EOT");
  }
}

// The loader's window closed while the utility waited for it: the utility says so, rather than
// asking for a report of a fault.
TEST_F(RebootFlow, LoaderClosedWhileWaitedForIsSaid) {
  struct Case {
    const char* what;
    int close_at_status;
    int requests;
  } cases[] = {{"at the idle check", 0, 0}, {"in the request loop", 3, 1}};
  add_running("b1", "serial");
  ASSERT_EQ(sim({"set", "b1", "ignore_reboot=1"}), 0);
  const std::string said = "The Zobrin Loader closed while zobrin_reboot waited for it.  (tpc)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    LoaderModel m = ready_loader();
    m.close_at_status = c.close_at_status;
    FakeLoader loader(3149, m);
    ASSERT_TRUE(loader.listening());
    Result r = run(bin("zobrin_reboot"), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, said + "\n");
    EXPECT_FALSE(contains(r.out, "Please report this"));
    // Asked once: a closed connection brings no status however often it is asked.
    EXPECT_EQ(loader.received_count("status"), c.close_at_status + 1);
    EXPECT_EQ(events_starting("b1", "request"), c.requests);
    EXPECT_EQ(count_of(log_lines(), said), 1);
  }
}

}  // namespace
}  // namespace zobrin
