// zobrin_cli's whole run in process, on the virtual clock, against simulated boards: waits of
// many seconds pass at once, and boards arrive when the clock says so. Every board's run has a
// thread of its own, as in the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli_environment.h"
#include "cli_options.h"
#include "cli_run.h"
#include "clock.h"
#include "engine.h"
#include "fake_sysfs.h"
#include "firmware_image.h"
#include "hid_descriptors.h"
#include "hid_host_linux.h"
#include "host/intel_hex.h"  // the host's own reader, not the loader's
#include "reboot_requests_linux.h"
#include "sim_hid_host.h"
#include "sim_host.h"
#include "sim_reboot_host.h"
#include "terminal.h"

// Allocations of a firmware image's size or more while counting: each is an image of its own.
namespace {
std::atomic<bool> g_counting_images{false};
std::atomic<int> g_images{0};

void* counted_new(std::size_t size) noexcept {
  if (size >= sizeof(zobrin::FirmwareImage) && g_counting_images) ++g_images;
  return std::malloc(size ? size : 1);
}
void* counted_new_or_throw(std::size_t size) {
  if (void* p = counted_new(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form that pairs with a plain delete is replaced, so that none of them comes from a
// runtime of its own (a sanitizer's) and meets a free here.
void* operator new(std::size_t size) { return counted_new_or_throw(size); }
void* operator new[](std::size_t size) { return counted_new_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_new(size); }
// The compiler takes these for a free of what a new of its own gave, not of the ones above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zobrin::cli {
namespace {

const std::string kFixtures = ZOBRIN_FIXTURES_DIR;
const std::string kBlink32 = kFixtures + "/demo/blink_zobrin32.hex";  // for a Zobrin 3.2

// The virtual clock of every thread of the run, under the boards' lock: a sleep on any thread
// moves it on at once. at() plans a change to the boards for the moment the clock passes a
// time, as a hand plugging a board in would; a sleep that a device change may end stops there.
class SharedClock : public Clock {
 public:
  explicit SharedClock(std::recursive_mutex& lock) : lock_(lock) {}
  std::int64_t wall_ns() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return clock_.wall_ns();
  }
  std::int64_t monotonic_ns() override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return clock_.monotonic_ns();
  }
  void sleep_ms(int ms) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    clock_.sleep_ms(ms);
  }
  bool sleep_or_wake_ms(int ms, Wakeup& wake) override {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return clock_.sleep_or_wake_ms(ms, wake);
  }
  void at(std::int64_t ms, std::function<void()> what) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    clock_.at_ms(ms, std::move(what));
  }
  std::int64_t now_ms() { return monotonic_ns() / 1'000'000; }

 private:
  std::recursive_mutex& lock_;
  VirtualClock clock_;
};

// The simulated boards, with no device-change events to be had: the looks alone find boards.
class HostWithoutEvents : public SimHidHost {
 public:
  using SimHidHost::SimHidHost;
  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()>,
                                                std::string* reason) override {
    if (reason) *reason = "none in this test";
    return nullptr;
  }
};

// The simulated boards, with a look at them after every report written to any board: where a
// test makes an interrupt come in the middle of a step, as a user's Ctrl+C can.
class HostWatchingWrites : public SimHidHost {
 public:
  // after runs under the boards' lock, then unlocked before the write returns.
  HostWatchingWrites(
      sim::Host& boards, std::recursive_mutex* lock, std::function<void()> after,
      std::function<void()> unlocked = [] {})
      : SimHidHost(boards, lock),
        lock_(lock),
        after_(std::move(after)),
        unlocked_(std::move(unlocked)) {}
  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override {
    std::unique_ptr<HidConnection> c = SimHidHost::open(path, error);
    if (!c) return c;
    return std::make_unique<Connection>(std::move(c), lock_, after_, unlocked_);
  }

 private:
  class Connection : public HidConnection {
   public:
    Connection(std::unique_ptr<HidConnection> c, std::recursive_mutex* lock,
               std::function<void()> after, std::function<void()> unlocked)
        : c_(std::move(c)), lock_(lock), after_(std::move(after)), unlocked_(std::move(unlocked)) {}
    bool attributes(HidAttributes& out) override { return c_->attributes(out); }
    HidCapsResult caps(HidCaps& out, std::string& reason) override { return c_->caps(out, reason); }
    long write_report(const std::uint8_t* report, std::size_t length,
                      std::string& reason) override {
      const long n = c_->write_report(report, length, reason);
      {
        SimHold hold(lock_);
        after_();
      }
      unlocked_();
      return n;
    }
    bool send_feature(const std::uint8_t* report, std::size_t length,
                      std::string& reason) override {
      return c_->send_feature(report, length, reason);
    }
    bool present() override { return c_->present(); }

   private:
    std::unique_ptr<HidConnection> c_;
    std::recursive_mutex* lock_;
    std::function<void()> after_, unlocked_;
  };
  std::recursive_mutex* lock_;
  std::function<void()> after_, unlocked_;
};

struct CliResult {
  int status = -1;
  std::string out, err;
};

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hosts are the test's; a virtual board host named in the environment is not asked.
    ::unsetenv("ZOBRIN_SIM");
  }

  // A board in its bootloader, now or once the clock passes at_ms.
  void add(const std::string& name, std::uint16_t model = 0x21, std::int64_t at_ms = 0) {
    auto plug = [this, name, model] { ASSERT_EQ(boards_.add(name, {.model = model}), ""); };
    if (at_ms == 0) {
      plug();
    } else {
      clock_.at(at_ms, plug);
    }
  }

  // A board running a program of its own, offering its serial port or its reboot interface.
  void add_running(const std::string& name, sim::RunInterface interface) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ASSERT_EQ(
        boards_.add(name,
                    {.model = 0x1B, .state = sim::BoardState::unplugged, .interface = interface}),
        "");
    sim::HexData data;
    ASSERT_EQ(sim::read_hex_file(kFixtures + "/firmware/avr/at90usb162.hex", data), "");
    for (const auto& [address, bytes] : sim::hex_runs(data))
      ASSERT_TRUE(boards_.find(name)->load_flash(address, bytes.data(), bytes.size()));
    boards_.find(name)->enter(sim::BoardState::running);
  }

  CliResult run(const std::vector<std::string>& args) {
    char *out_text = nullptr, *err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = ::open_memstream(&out_text, &out_size);
    std::FILE* err = ::open_memstream(&err_text, &err_size);
    CliResult r;
    r.status = run_cli(env_, args, out, err, false, 80, &interrupt_);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(out_text, out_size);
    r.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return r;
  }

  // The board's flash holds every byte of the HEX file, as the host's own reader reads it.
  bool holds(const std::string& name, const std::string& hex) {
    sim::HexData data;
    EXPECT_EQ(sim::read_hex_file(hex, data), "");
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const sim::Board* board = boards_.find(name);
    if (board == nullptr || data.empty()) return false;
    for (const auto& [address, byte] : data) {
      if (address >= board->flash().size() || board->flash()[address] != byte) return false;
    }
    return true;
  }
  bool running(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    boards_.update();
    const sim::Board* board = boards_.find(name);
    return board != nullptr && board->state() == sim::BoardState::running;
  }

  // As Ctrl+C or SIGTERM sets it (terminal.h).
  std::atomic<int> interrupt_{kInterruptNone};
  std::recursive_mutex lock_;
  SharedClock clock_{lock_};
  sim::Host boards_{clock_};
  CliEnvironment env_{clock_,
                      [this] { return std::make_unique<SimHidHost>(boards_, &lock_); },
                      [this] { return std::make_unique<SimRebootHost>(boards_, &lock_); },
                      {}};
};

int lines_with(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The first request a board gets, in ms after it arrived: its first erase.
std::int64_t first_request_ms(const sim::Board* board) {
  for (const sim::Event& e : board->events()) {
    if (e.kind == "erase") return e.ms;
  }
  return -1;
}

TEST_F(CliRun, ABoardIsTakenTheMomentItArrivesAndAtTheNextLookWithoutEvents) {
  // Plugged in 7 ms after a look: the device change starts it at once; with no events to be
  // had, the next look (a tick later) still finds it.
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "no events");
    const std::string name = events ? "b1" : "b2";
    add(name, 0x21, clock_.now_ms() + 1'007);
    if (!events) {
      env_.make_hid_host = [this] { return std::make_unique<HostWithoutEvents>(boards_, &lock_); };
    }
    const CliResult r = run({"--wait=10", "-v", kBlink32});
    EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
    EXPECT_NE(r.err.find(events ? "[watch] device events: on"
                                : "[watch] device events: off, none in this test; looking "
                                  "every 250 ms\n"),
              std::string::npos)
        << r.err;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::int64_t first = first_request_ms(boards_.find(name));
    if (events) {
      EXPECT_EQ(first, 0);
    } else {
      EXPECT_GT(first, 0);
      EXPECT_LE(first, kWatchTickMs);
    }
    boards_.remove(name);
  }
}

TEST_F(CliRun, WaitTakesABoardPluggedInTwentySecondsLater) {
  add("b1", 0x21, 20'000);
  const CliResult r = run({"--wait=30", kBlink32});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_with(r.out, "b1: ok, Zobrin 3.2 (MK20DX256)"), 1) << r.out;
  EXPECT_GE(clock_.now_ms(), 20'000);  // waited for it on the run's clock
  EXPECT_TRUE(holds("b1", kBlink32));
  EXPECT_TRUE(running("b1"));
}

TEST_F(CliRun, WaitWithoutABoardEndsWhenItsSecondsHavePassed) {
  add("late", 0x21, 31'000);
  const CliResult r = run({"--wait=30", kBlink32});
  EXPECT_EQ(r.status, kExitNoBoard) << r.out << r.err;
  EXPECT_EQ(r.err, "zobrin_cli: no board in its bootloader in time (see --list)\n");
  EXPECT_GE(clock_.now_ms(), 30'000);
  EXPECT_EQ(boards_.find("late"), nullptr);  // the clock stopped before it came
}

TEST_F(CliRun, AllProgramsEveryBoardPresentEachOnItsOwnThread) {
  for (const char* name : {"b1", "b2", "b3"}) add(name);
  const CliResult r = run({"--all", kBlink32});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  for (const char* name : {"b1", "b2", "b3"}) {
    EXPECT_EQ(lines_with(r.out, std::string(name) + ": ok, "), 1) << r.out;
    EXPECT_TRUE(holds(name, kBlink32)) << name;
    EXPECT_TRUE(running(name)) << name;
  }
  EXPECT_NE(r.out.find("3 boards: 3 programmed\n"), std::string::npos) << r.out;
}

TEST_F(CliRun, AllBoardsProgramFromTheOneImageOfTheFile) {
  auto images_in = [&](const std::vector<std::string>& args, const std::string& summary) {
    g_images = 0;
    g_counting_images = true;
    const CliResult r = run(args);
    g_counting_images = false;
    EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    return g_images.load();
  };
  add("b1");
  const int one_board = images_in({"--all", kBlink32}, "1 board: 1 programmed\n");
  for (const char* name : {"b2", "b3", "b4", "b5"}) add(name);
  const int four_boards = images_in({"--all", kBlink32}, "4 boards: 4 programmed\n");
  EXPECT_EQ(one_board, 1);
  EXPECT_EQ(four_boards, 1);
  for (const char* name : {"b1", "b2", "b3", "b4", "b5"})
    EXPECT_TRUE(holds(name, kBlink32)) << name;
}

TEST_F(CliRun, CountTakesEachBoardAsItArrives) {
  add("b1");
  add("b2", 0x21, 40'000);
  add("b3", 0x21, 80'000);
  const CliResult r = run({"--count", "3", "--wait=120", kBlink32});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  for (const char* name : {"b1", "b2", "b3"}) {
    EXPECT_EQ(lines_with(r.out, std::string(name) + ": ok, "), 1) << r.out;
    EXPECT_TRUE(holds(name, kBlink32)) << name;
  }
  EXPECT_NE(r.out.find("3 boards: 3 programmed\n"), std::string::npos) << r.out;
  EXPECT_GE(clock_.now_ms(), 80'000);
}

TEST_F(CliRun, CountShortOfBoardsEndsAtItsDeadline) {
  add("b1");
  const CliResult r = run({"--count", "2", "--wait=60", kBlink32});
  EXPECT_EQ(r.status, kExitNoBoard) << r.out << r.err;
  EXPECT_NE(r.out.find("2 boards: 1 programmed, 1 not programmed (no board or in use)\n"),
            std::string::npos)
      << r.out;
  EXPECT_GE(clock_.now_ms(), 60'000);
}

TEST_F(CliRun, RebootFirstAsksTheRunningBoardThroughItsSerialPort) {
  const std::string blink = kFixtures + "/demo/blink.hex";  // for a Zobrin 2.0
  add_running("b1", sim::RunInterface::serial);
  const CliResult r = run({"--reboot-first", blink});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(lines_with(r.out, "b1: ok, Zobrin 2.0 (ATMEGA32U4)"), 1) << r.out;
  EXPECT_EQ(boards_.find("b1")->counters().requests, 1);
  EXPECT_TRUE(holds("b1", blink));
  EXPECT_TRUE(running("b1"));
}

int events_of(const sim::Board* board, const std::string& kind) {
  int n = 0;
  for (const sim::Event& e : board->events()) n += e.kind == kind;
  return n;
}

// An interrupt in the middle of a step is taken once the step is done: during the last block's
// write the board holds the whole program and is not rebooted; during the reboot request's
// wait the board was programmed and rebooted, so the run succeeded and ends with 0.
TEST_F(CliRun, AnInterruptDuringTheLastStepsSaysWhatTheBoardHolds) {
  // Four blocks of a Zobrin 3.2, 16 bytes at the start of each.
  const std::string hex = ::testing::TempDir() + "four_blocks.hex";
  {
    std::FILE* f = std::fopen(hex.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (unsigned address = 0; address < 4096; address += 1024) {
      unsigned sum = 16 + (address >> 8) + (address & 0xFF);
      std::fprintf(f, ":10%04X00", address);
      for (unsigned i = 0; i < 16; ++i) {
        std::fprintf(f, "%02X", 0x40 + i);
        sum += 0x40 + i;
      }
      std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fputs(":00000001FF\n", f);
    std::fclose(f);
  }
  add("b1");
  ASSERT_EQ(run({hex}).status, kExitOk);
  int blocks = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    blocks = events_of(boards_.find("b1"), "block");
    boards_.remove("b1");
  }
  ASSERT_EQ(blocks, 4);
  const std::string all = std::to_string(blocks);
  // The run's own line, "ending after the current block", comes when it notices the interrupt
  // before the board's run ends: made sure of during the reboot's wait, by a write that waits
  // for it; during the last block either may come first.
  const struct {
    const char* name;
    const char* kind;  // the event during whose write the interrupt comes
    int nth;
    bool until_noticed;
    int status;
    std::string out, err;  // a line of each
  } cases[] = {
      {"last block", "block", blocks, false, kExitInterrupted,
       "1 board: 0 programmed, 1 interrupted\n",
       "zobrin_cli: b1: interrupted after all " + all +
           " blocks, before its reboot; the board holds the program and waits in its "
           "bootloader\n"},
      {"reboot wait", "reboot", 1, true, kExitOk, "1 board: 1 programmed\n",
       "zobrin_cli: interrupted: ending after the current block (Ctrl+C again: at once)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    interrupt_ = kInterruptNone;
    add("b1");
    env_.make_hid_host = [this, &c] {
      return std::make_unique<HostWatchingWrites>(
          boards_, &lock_,
          [this, &c] {
            if (events_of(boards_.find("b1"), c.kind) == c.nth) interrupt_ = kInterruptAsked;
          },
          [this, &c] {
            for (int look = 0; c.until_noticed && interrupt_ == kInterruptAsked && look < 60'000;
                 ++look)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
    };
    const CliResult r = run({hex});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(lines_with(r.err, "b1: "), c.status == kExitOk ? 0 : 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(lines_with(r.err, "waiting for"), 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(lines_with(r.out, "b1: ok, "), c.status == kExitOk ? 1 : 0) << r.out;
    EXPECT_TRUE(holds("b1", hex));
    EXPECT_EQ(running("b1"), c.status == kExitOk);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EXPECT_EQ(events_of(boards_.find("b1"), "reboot"), c.status == kExitOk ? 1 : 0);
    boards_.remove("b1");
  }
}

// Boards left in their bootloader by --no-reboot are done, not boards that came back at once
// from a reboot: each is programmed once, and nothing is said of a reboot.
TEST_F(CliRun, CountWithoutRebootProgramsEachBoardOnceAndTellsOfNoReboot) {
  add("b1");
  add("b2", 0x21, 10'000);
  const CliResult r = run({"--count", "2", "--no-reboot", "--wait=30", kBlink32});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* name : {"b1", "b2"}) {
    EXPECT_EQ(lines_with(r.out, std::string(name) + ": ok, "), 1) << r.out;
    EXPECT_TRUE(holds(name, kBlink32)) << name;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EXPECT_EQ(events_of(boards_.find(name), "erase"), 1) << name;
    EXPECT_EQ(events_of(boards_.find(name), "reboot"), 0) << name;
  }
  EXPECT_NE(r.out.find("2 boards: 2 programmed\n"), std::string::npos) << r.out;
}

// Running boards whose places are named otherwise than their bootloaders', as Windows names a
// running board's interface.
class OtherPlaces : public RebootHost {
 public:
  explicit OtherPlaces(std::unique_ptr<RebootHost> host) : host_(std::move(host)) {}
  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    const std::size_t from = out.size();
    const bool ok = host_->list_serial_devices(out);
    for (std::size_t i = from; i < out.size(); ++i) out[i].location = "port " + out[i].location;
    return ok;
  }
  bool port_path(const std::string& name, std::string& path) override {
    return host_->port_path(name, path);
  }
  std::unique_ptr<SerialPort> open_serial(const std::string& path, std::string& error) override {
    return host_->open_serial(path, error);
  }
  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    const std::size_t from = out.size();
    host_->list_hid_interfaces(out);
    for (std::size_t i = from; i < out.size(); ++i) out[i].location = "hid " + out[i].location;
  }
  bool list_disks(std::vector<DiskDevice>& out) override { return host_->list_disks(out); }
  bool request_eject(std::size_t disk, std::size_t level) override {
    return host_->request_eject(disk, level);
  }

 private:
  std::unique_ptr<RebootHost> host_;
};

// Every running board asked at once: one that never comes back is named (or, where the places
// do not tell which, counted), counted in the summary and fails the run; none is named when all
// come.
TEST_F(CliRun, RebootFirstAllTellsOfABoardThatDidNotAnswer) {
  const std::string blink = kFixtures + "/demo/blink.hex";  // for a Zobrin 2.0
  const struct {
    const char* name;
    bool other_places;
    bool r2_answers;
    int status;
    const char* told;  // on standard error; "" for no line of it
    const char* count;
  } cases[] = {
      {"named", false, false, kExitFailed,
       "zobrin_cli: r2: asked to reboot into its bootloader, did not answer\n",
       "2 boards: 1 programmed, 1 did not answer the reboot request\n"},
      {"counted", true, false, kExitFailed,
       "zobrin_cli: 1 of 2 boards asked to reboot into their bootloader did not answer\n",
       "2 boards: 1 programmed, 1 did not answer the reboot request\n"},
      {"all came", false, true, kExitOk, "", "2 boards: 2 programmed\n"},
      {"all came, places otherwise", true, true, kExitOk, "", "2 boards: 2 programmed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_running("r1", sim::RunInterface::serial);
    add_running("r2", sim::RunInterface::hid);
    if (!c.r2_answers) {
      ASSERT_EQ(boards_.set("r2", {"ignore_reboot=1"}), "");
    }
    env_.make_reboot_host = [this, &c]() -> std::unique_ptr<RebootHost> {
      auto host = std::make_unique<SimRebootHost>(boards_, &lock_);
      if (c.other_places) return std::make_unique<OtherPlaces>(std::move(host));
      return host;
    };
    const CliResult r = run({"--reboot-first", "--all", blink});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "r1: ok, Zobrin 2.0 (ATMEGA32U4)"), 1) << r.out;
    EXPECT_TRUE(holds("r1", blink));
    EXPECT_EQ(lines_with(r.err, "did not answer"), *c.told ? 1 : 0) << r.err;
    if (*c.told) {
      EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find(c.count), std::string::npos) << r.out;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EXPECT_EQ(boards_.find("r2")->counters().requests, 1);
    boards_.remove("r1");
    boards_.remove("r2");
  }
}

// --to-bootloader tells which boards came by their places, else by their serial numbers, else
// in number: as Windows names a running board's interface otherwise than its bootloader.
TEST_F(CliRun, ToBootloaderTellsWhichBoardsCameByPlaceSerialNumberOrCount) {
  const struct {
    const char* name;
    bool other_places;
    bool serial_numbers;
    bool r2_answers;
    int status;
    const char* told;  // on standard error; "" for none
  } cases[] = {
      {"by place", false, false, false, kExitFailed,
       "zobrin_cli: r2: asked to reboot into its bootloader, did not answer\n"},
      {"by serial number", true, true, false, kExitFailed,
       "zobrin_cli: hid r2: asked to reboot into its bootloader, did not answer\n"},
      {"in number", true, false, false, kExitFailed,
       "zobrin_cli: 1 of 2 boards asked into their bootloader did not answer\n"},
      {"all came, places otherwise", true, false, true, kExitOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_running("r1", sim::RunInterface::serial);
    add_running("r2", sim::RunInterface::hid);
    for (const char* name : {"r1", "r2"}) {
      if (!c.serial_numbers) {
        ASSERT_EQ(boards_.set(name, {"serial="}), "");
      }
    }
    if (!c.r2_answers) {
      ASSERT_EQ(boards_.set("r2", {"ignore_reboot=1"}), "");
    }
    env_.make_reboot_host = [this, &c]() -> std::unique_ptr<RebootHost> {
      auto host = std::make_unique<SimRebootHost>(boards_, &lock_);
      if (c.other_places) return std::make_unique<OtherPlaces>(std::move(host));
      return host;
    };
    const CliResult r = run({"--to-bootloader", "--all"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.told);
    EXPECT_EQ(lines_with(r.out,
                         "r1: ok, Zobrin 2.0 (ATMEGA32U4), bootloader 1.20, in its "
                         "bootloader"),
              1)
        << r.out;
    EXPECT_EQ(lines_with(r.out, "r2: ok, "), c.r2_answers ? 1 : 0) << r.out;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EXPECT_EQ(boards_.find("r1")->counters().requests, 1);
    EXPECT_EQ(boards_.find("r2")->counters().requests, 1);
    boards_.remove("r1");
    boards_.remove("r2");
  }
}

// An interrupt ends the wait for a board asked into its bootloader: said so, and status 130;
// the next one would end the process.
TEST_F(CliRun, AnInterruptEndsTheWaitOfToBootloader) {
  add_running("r1", sim::RunInterface::serial);
  ASSERT_EQ(boards_.set("r1", {"ignore_reboot=1"}), "");
  clock_.at(1000, [this] { interrupt_ = kInterruptAsked; });
  const CliResult r = run({"--to-bootloader"});
  EXPECT_EQ(r.status, kExitInterrupted) << r.out << r.err;
  EXPECT_EQ(r.err, "zobrin_cli: interrupted while waiting for a board asked into its bootloader\n");
  EXPECT_EQ(interrupt_, kInterruptNoticed);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  EXPECT_EQ(boards_.find("r1")->counters().requests, 1);
}

// The signals' side in a process of its own, as zobrin_cli takes them: a second request that
// comes before the run noticed the first (20 ms later, not merged with it by the kernel) is the
// same request; once the run said it stops, the next one ends the process with 130.
TEST(Interrupts, ASecondRequestBeforeTheFirstWasNoticedIsTheSameRequest) {
  for (const bool noticed : {false, true}) {
    SCOPED_TRACE(noticed ? "after the run said it stops" : "before the run noticed");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<int>& state = catch_interrupts(kExitInterrupted);
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      // Each signal taken by the waiting thread before the next is sent: never merged.
      const auto taken = [&] {
        for (int look = 0; look < 10'000; ++look) {
          sigset_t pending;
          sigpending(&pending);
          if (!sigismember(&pending, SIGTERM) && state.load() != kInterruptNone) return true;
          ::usleep(1000);
        }
        return false;
      };
      ::kill(::getpid(), SIGTERM);
      if (!taken() || state.load() != kInterruptAsked) ::_exit(10);
      ::usleep(20'000);
      if (noticed) state.store(kInterruptNoticed);
      ::kill(::getpid(), SIGTERM);
      if (!taken()) ::_exit(11);
      ::usleep(200'000);  // time for a wrong _exit to happen
      ::_exit(state.load() == kInterruptAsked ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), noticed ? kExitInterrupted : 0);
  }
}

// The hidraw backend on a fake sysfs; the system's udev tells nothing of that tree.
class FakeTreeHidHost : public LinuxHidHost {
 public:
  using LinuxHidHost::LinuxHidHost;
  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()>,
                                                std::string* reason) override {
    if (reason) *reason = "a fake sysfs";
    return nullptr;
  }
};

// As on a Linux machine where zobrin_cli runs from its build and the udev rule is not
// installed: the board is named by its USB port, and the command given installs the rule of the
// source tree.
TEST_F(CliRun, OnLinuxABoardWithoutPermissionComesWithTheCommandThatInstallsTheRule) {
  zobrin::testing::FakeSysfs tree;
  tree.usb_hid("hidraw2", 0x16C0, 0x0478, 0x0105, test::bootloader_descriptor(0x21, 1088), 2, 2);
  std::filesystem::permissions(tree.dev() / "hidraw2", std::filesystem::perms::none);
  UdevRulePlaces places;
  places.rule_dirs = {(tree.root() / "rules.d").string()};
  places.shipped_rule = std::string(ZOBRIN_SOURCE_DIR) + "/packaging/udev/60-zobrin.rules";
  const std::string sys = tree.sys().string(), dev = tree.dev().string();
  env_.make_hid_host = [&] { return std::make_unique<FakeTreeHidHost>(sys, dev, places); };
  env_.make_reboot_host = [&] { return make_linux_reboot_host(sys, dev, nullptr, places); };
  const std::string told =
      "zobrin_cli: 1-2: no permission to open this board, Zobrin 3.2 (MK20DX256), bootloader "
      "1.05: Permission denied\n"
      "zobrin_cli: install the udev rule: sudo install -m 0644 " +
      places.shipped_rule +
      " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm trigger "
      "--subsystem-match=hidraw --subsystem-match=tty\n";

  zobrin::testing::FileModesApply modes;
  const CliResult list = run({"--list"});
  EXPECT_EQ(list.status, kExitOk) << list.err;
  EXPECT_NE(list.out.find("1-2                      -                Zobrin 3.2 (MK20DX"
                          "256)         1.05       bootloader, no permission\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.err, told);
  const CliResult r = run({"--wait=5", kBlink32});
  EXPECT_EQ(r.status, kExitNoPermission) << r.out << r.err;
  EXPECT_EQ(r.err, told);
  EXPECT_TRUE(tree.written("hidraw2").empty());
}

}  // namespace
}  // namespace zobrin::cli
