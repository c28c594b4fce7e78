// A long day of boards: the real loader in automatic mode while the virtual board host presents
// boards one after another, random models, a fault on about one in five, random departure times
// after the reboot command, files of random size switched through the control port between
// boards, and a status client polling throughout.
//   soak [--boards N] [--seed S]      (ZOBRIN_BIN_DIR and ZOBRIN_FIXTURES_DIR in the environment)
// Prints what it checked and exits 0 only when every check held.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_parts.h"

namespace {

using namespace zobrin::soak;
using Clock = std::chrono::steady_clock;

enum class Fault { none, failed_writes, unplug, reboot_ignored, never_returns, busy };
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::none:
      return "none";
    case Fault::failed_writes:
      return "failed writes";
    case Fault::unplug:
      return "unplug at a block";
    case Fault::reboot_ignored:
      return "reboot ignored";
    case Fault::never_returns:
      return "never returns";
    case Fault::busy:
      return "busy beyond the retry budget";
  }
  return "?";
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool has_event(const std::vector<std::string>& events, const std::string& kind,
               const std::string& detail = "") {
  for (const std::string& e : events) {
    // "event SEQ MS KIND [DETAIL]"
    std::size_t p = e.find(' ', e.find(' ', e.find(' ') + 1) + 1);
    if (p == std::string::npos) continue;
    const std::string rest = e.substr(p + 1);
    if (rest.rfind(kind, 0) == 0 && (rest.size() == kind.size() || rest[kind.size()] == ' ') &&
        rest.find(detail) != std::string::npos)
      return true;
  }
  return false;
}

int count_events(const std::vector<std::string>& events, const std::string& kind) {
  int n = 0;
  for (const std::string& e : events) n += has_event({e}, kind);
  return n;
}

// Status requests answered on their own connection, about every 50 ms, with their round trips.
class Poller {
 public:
  explicit Poller(pid_t loader) : loader_(loader), thread_([this] { run(); }) {}
  ~Poller() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> latencies_ms;
  long failures = 0;
  Usage max;

 private:
  void run() {
    ControlPort port;
    if (!port.connected()) ++failures;
    while (!stop_ && port.connected()) {
      const Clock::time_point t = Clock::now();
      const ControlPort::Status s = port.status();
      const double ms = ms_since(t);
      if (!s.valid) {
        ++failures;
        break;
      }
      latencies_ms.push_back(ms);
      const Usage u = usage_of(loader_);
      max.fds = std::max(max.fds, u.fds);
      max.threads = std::max(max.threads, u.threads);
      max.rss_kib = std::max(max.rss_kib, u.rss_kib);
      pause_ms(50);
    }
  }
  pid_t loader_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct Fixture {
  unsigned usage;
  const char* name;
};
// Longest departure time drawn: about half of the 2.45 s the loader waits for a board to leave.
constexpr int kMaxLeaveMs = 1200;

// Real toolchain outputs whose ELF file carries EEPROM data, one per AVR model.
constexpr Fixture kEepromFixtures[] = {
    {0x19, "at90usb162"}, {0x1A, "at90usb646"}, {0x1B, "atmega32u4"}, {0x1C, "at90usb1286"}};

}  // namespace

int main(int argc, char** argv) {
  int boards = 500;
  unsigned long long seed =
      static_cast<unsigned long long>(Clock::now().time_since_epoch().count());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--boards") == 0) boards = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const char* bin = std::getenv("ZOBRIN_BIN_DIR");
  const char* fixtures = std::getenv("ZOBRIN_FIXTURES_DIR");
  const char* tmp = std::getenv("TMPDIR");
  if (!bin || !fixtures || !tmp || boards < 1) {
    std::fprintf(stderr,
                 "soak: needs ZOBRIN_BIN_DIR, ZOBRIN_FIXTURES_DIR, TMPDIR and --boards >= 1\n");
    return 2;
  }
  std::printf("soak: %d boards, seed %llu\n", boards, seed);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  const fs::path files = fs::path(tmp) / "soak-files";
  fs::create_directories(files);
  const Clock::time_point began = Clock::now();

  SimHost sim(bin);
  Firmware current = random_firmware(rng, 4096);
  write_intel_hex(files / "start.hex", current);
  Child loader(std::string(bin) + "/zobrin", {});
  ControlPort ctl;
  if (!ctl.connected()) {
    std::printf("soak: FAIL the loader did not answer on its control port\n");
    return 1;
  }
  auto switch_file = [&](const std::string& name) {
    return ctl.command("dir:" + files.string() + "/") == "Ok" &&
           ctl.command("file:" + name) == "Ok";
  };
  if (!switch_file("start.hex") || ctl.command("auto:on") != "Ok") {
    std::printf("soak: FAIL the loader refused the first file or automatic mode\n");
    return 1;
  }
  std::size_t current_size = current.bytes.size();
  bool current_has_eeprom = false;

  Poller poller(loader.pid());
  // Taken once the first board has been through, when everything the loader sets up on first
  // use (the board host's connection, the pictures, the toolkit's helper threads) is there.
  Usage start;
  Usage max;

  int good = 0, good_ok = 0, faulted = 0, faulted_ok = 0, false_success = 0, stuck = 0,
      switches = 0;
  long status_reads = 0;
  std::vector<std::string> problems;
  Clock::time_point last_reboot = Clock::now() - std::chrono::seconds(10);
  long long leave_sum_ms = 0;
  int leave_max_ms = 0;

  for (int i = 0; i < boards; ++i) {
    const std::string name = "b" + std::to_string(i);
    Model model = models()[rng() % models().size()];
    Fault fault = Fault::none;
    if (rng() % 5 == 0) fault = static_cast<Fault>(1 + rng() % 5);

    // The file for this board: the EEPROM-carrying build of its chip when it must run the
    // EEPROM writer, otherwise now and then (and whenever it would not fit) a new random one.
    if (fault == Fault::never_returns) {
      const Fixture& f = kEepromFixtures[rng() % 4];
      model = *std::find_if(models().begin(), models().end(),
                            [&](const Model& m) { return m.usage == f.usage; });
      const std::string base = "eeprom" + std::to_string(i);
      for (const char* ext : {".hex", ".elf"})
        fs::copy_file(fs::path(fixtures) / "firmware" / "avr" / (std::string(f.name) + ext),
                      files / (base + ext), fs::copy_options::overwrite_existing);
      if (!switch_file(base + ".hex"))
        problems.push_back(name + ": the loader refused " + base + ".hex");
      current_has_eeprom = true;
      current_size = 0;
      ++switches;
    } else {
      const std::size_t cap = std::min<std::size_t>(model.code_size, 96 * 1024);
      const std::size_t least = fault == Fault::busy ? 2 * model.block_size + 1 : 64;
      if (current_has_eeprom || current_size > cap || current_size < least || rng() % 2 == 0) {
        const double lo = std::log(static_cast<double>(least)),
                     hi = std::log(static_cast<double>(cap));
        const std::size_t size = static_cast<std::size_t>(
            std::exp(lo + (hi - lo) * static_cast<double>(rng() % 10000) / 10000.0));
        current = random_firmware(rng, std::max(least, std::min(size, cap)));
        const std::string file = "f" + std::to_string(i) + ".hex";
        write_intel_hex(files / file, current);
        if (!switch_file(file)) problems.push_back(name + ": the loader refused " + file);
        current_size = current.bytes.size();
        current_has_eeprom = false;
        ++switches;
      }
    }
    const int blocks =
        current_has_eeprom
            ? 1
            : static_cast<int>((current_size + model.block_size - 1) / model.block_size);

    // A board that came within a second of the last reboot would be taken for that one coming
    // back too soon, which switches automatic mode off.
    const double since_reboot = ms_since(last_reboot);
    if (since_reboot < 1100) pause_ms(static_cast<int>(1100 - since_reboot));

    // How long the board stays on the bus after a command, from at once to well into the
    // loader's wait for it to leave, and the faults, all in place before the board shows itself.
    const int leave_ms = static_cast<int>(rng() % (kMaxLeaveMs + 1));
    leave_sum_ms += leave_ms;
    leave_max_ms = std::max(leave_max_ms, leave_ms);
    char usage_text[8];
    std::snprintf(usage_text, sizeof usage_text, "%X", model.usage);
    std::string setup = "leave_ms=" + std::to_string(leave_ms);
    switch (fault) {
      case Fault::none:
        break;
      case Fault::failed_writes:
        setup += " fail_writes=1000000";
        break;
      case Fault::unplug:
        setup += " unplug_at_block=" + std::to_string(1 + rng() % blocks);
        break;
      case Fault::reboot_ignored:
        setup += " ignore_reboot=1";
        break;
      case Fault::never_returns:
        setup += " never_return=1";
        break;
      case Fault::busy:
        setup += " busy_ms=4000";
        break;
    }
    if (!sim.ok("add " + name + " " + usage_text + " state=unplugged") ||
        !sim.ok("set " + name + " " + setup) || !sim.ok("set " + name + " state=bootloader")) {
      std::printf("soak: FAIL the virtual board host refused board %s\n", name.c_str());
      return 1;
    }

    // Until the loader is done with it: idle, and either the board running its program with
    // nothing online, or automatic mode off (every failure turns it off).
    bool ended_ok = false, ended_failed = false;
    ControlPort::Status s;
    const Clock::time_point board_began = Clock::now();
    while (ms_since(board_began) < 90000) {
      s = ctl.status();
      ++status_reads;
      if (!s.valid) break;
      if (s.state == 0 && s.auto_ == 0) {
        ended_failed = true;
        break;
      }
      if (s.state == 0 && s.online == 0 && s.auto_ == 1 && sim.state(name) == "running") {
        ended_ok = true;
        break;
      }
      pause_ms(20);
    }
    if (ended_ok) last_reboot = Clock::now();
    const std::vector<std::string> events = sim.events(name);
    const std::string board_state = sim.state(name);
    const bool flashed = [&] {
      if (current_has_eeprom) return false;
      const std::vector<std::uint8_t> flash = sim.flash(name);
      return flash.size() >= current.bytes.size() &&
             std::equal(current.bytes.begin(), current.bytes.end(), flash.begin());
    }();
    char what[160];
    std::snprintf(what, sizeof what, "%s (model %X, %d blocks, leaves after %d ms, fault: %s)",
                  name.c_str(), model.usage, blocks, leave_ms, fault_name(fault));

    std::string wrong;
    if (!ended_ok && !ended_failed) {
      ++stuck;
      wrong = s.valid ? "the loader did not finish within 90 s" : "no status from the loader";
    } else if (fault == Fault::none) {
      ++good;
      if (!ended_ok)
        wrong = "failed although the board had no fault";
      else if (!flashed)
        wrong = "programmed, but its flash does not hold the file";
      else if (count_events(events, "reboot") != 1)
        wrong = "not rebooted exactly once";
      else
        ++good_ok;
    } else {
      ++faulted;
      if (ended_ok) {
        ++false_success;
        wrong = "reported as a success";
      } else {
        // The row of the failure table the fault leads to, as the board and the port show it.
        switch (fault) {
          case Fault::failed_writes:
          case Fault::busy:
            if (board_state != "bootloader" || s.online != 1 || has_event(events, "reboot") ||
                !has_event(events, fault == Fault::busy ? "busy" : "failed"))
              wrong = "not a write error with the board left online";
            break;
          case Fault::unplug:
            if (board_state != "unplugged" || s.online != 0 || has_event(events, "reboot"))
              wrong = "not a write error with the board gone";
            break;
          case Fault::reboot_ignored:
            if (board_state != "bootloader" || s.online != 1 || !flashed ||
                !has_event(events, "ignored", "reboot command"))
              wrong = "not a reboot error after a whole program";
            break;
          case Fault::never_returns:
            if (board_state == "bootloader" || !has_event(events, "eeprom") ||
                !has_event(events, "ignored", "never_return"))
              wrong = "not a time-out waiting for the EEPROM writer";
            break;
          case Fault::none:
            break;
        }
        if (wrong.empty()) ++faulted_ok;
      }
    }
    if (!wrong.empty()) {
      problems.push_back(std::string(what) + ": " + wrong);
      std::printf("soak: board %s: %s\n", what, wrong.c_str());
      std::fflush(stdout);
    }

    // Gone, and automatic mode back on, before the next one.
    sim.request("remove " + name);
    const Clock::time_point gone = Clock::now();
    while (ms_since(gone) < 20000) {
      s = ctl.status();
      ++status_reads;
      if (!s.valid || (s.state == 0 && s.online == 0)) break;
      pause_ms(20);
    }
    if (!s.valid || s.state != 0 || s.online != 0) {
      std::printf("soak: FAIL the loader did not let board %s go\n", name.c_str());
      return 1;
    }
    if (s.auto_ == 0 && ctl.command("auto:on") != "Ok") {
      std::printf("soak: FAIL automatic mode could not be switched on again after %s\n",
                  name.c_str());
      return 1;
    }
    const Usage u = usage_of(loader.pid());
    if (i == 0) start = u;
    max.fds = std::max(max.fds, u.fds);
    max.threads = std::max(max.threads, u.threads);
    max.rss_kib = std::max(max.rss_kib, u.rss_kib);
    if ((i + 1) % 50 == 0) {
      std::printf("soak: %d boards, %.0f s, rss %ld KiB\n", i + 1, ms_since(began) / 1000,
                  u.rss_kib);
      std::fflush(stdout);
    }
  }
  pause_ms(300);
  poller.stop();
  const Usage end = usage_of(loader.pid());
  max.fds = std::max({max.fds, end.fds, poller.max.fds});
  max.threads = std::max({max.threads, end.threads, poller.max.threads});
  max.rss_kib = std::max({max.rss_kib, end.rss_kib, poller.max.rss_kib});
  status_reads += static_cast<long>(poller.latencies_ms.size());

  // What the verbose log costs: each status request adds its two log lines and nothing else
  // that stays, so a burst of them measures the memory one request's lines take.
  const int burst = 20000;
  const Usage before_burst = usage_of(loader.pid());
  for (int k = 0; k < burst; ++k) ctl.status();
  const Usage after_burst = usage_of(loader.pid());
  const double kib_per_request =
      static_cast<double>(after_burst.rss_kib - before_burst.rss_kib) / burst;
  const double log_share = kib_per_request * static_cast<double>(status_reads);
  const double growth = static_cast<double>(end.rss_kib - start.rss_kib);
  const double rest_per_board = boards > 1 ? (growth - log_share) / (boards - 1) : 0;

  std::printf("soak: %d boards in %.0f s, %d file switches through the control port\n", boards,
              ms_since(began) / 1000, switches);
  std::printf("soak: departure after a command drawn from 0-%d ms: mean %.0f ms, longest %d ms\n",
              kMaxLeaveMs, static_cast<double>(leave_sum_ms) / boards, leave_max_ms);
  std::printf("soak: without a fault: %d, programmed and verified: %d\n", good, good_ok);
  std::printf(
      "soak: with a fault: %d, ended in their failure row: %d; false successes: %d; unfinished: "
      "%d\n",
      faulted, faulted_ok, false_success, stuck);
  std::printf("soak: loader fds     start %ld end %ld max %ld\n", start.fds, end.fds, max.fds);
  std::printf("soak: loader threads start %ld end %ld max %ld\n", start.threads, end.threads,
              max.threads);
  std::printf("soak: loader rss     start %ld KiB end %ld KiB max %ld KiB\n", start.rss_kib,
              end.rss_kib, max.rss_kib);
  std::printf(
      "soak: rss growth %.0f KiB: verbose log of %ld status requests about %.0f KiB "
      "(%.3f KiB each, from a burst of %d), the rest %.1f KiB per board\n",
      growth, status_reads, log_share, kib_per_request, burst, rest_per_board);
  std::printf(
      "soak: control-port latency over %zu status reads: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, "
      "max %.1f ms; failed reads %ld\n",
      poller.latencies_ms.size(), percentile(poller.latencies_ms, 50),
      percentile(poller.latencies_ms, 90), percentile(poller.latencies_ms, 99),
      percentile(poller.latencies_ms, 100), poller.failures);

  bool pass = problems.empty() && good == good_ok && faulted == faulted_ok && false_success == 0 &&
              stuck == 0 && poller.failures == 0 && end.fds <= start.fds &&
              end.threads <= start.threads;
  // Per board the log gains a few dozen lines and one per block; anything near the size of a
  // firmware image per board would be a leak.
  if (rest_per_board > 256) {
    std::printf("soak: rss grows by %.1f KiB per board beyond the log\n", rest_per_board);
    pass = false;
  }
  loader.stop();
  std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
