#include "cli_run.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "arrivals.h"
#include "board_catalogue.h"
#include "board_choice.h"
#include "board_job.h"
#include "board_list.h"
#include "boards.h"
#include "cli_options.h"
#include "clock.h"
#include "console_text.h"
#include "engine.h"
#include "file_tracking.h"
#include "hid_host.h"
#include "interruption.h"
#include "job_pool.h"
#include "log_sink.h"
#include "progress.h"
#include "reboot_lines.h"
#include "reboot_requests.h"
#include "sim_client.h"
#include "sim_environment.h"
#include "string_printf.h"
#include "to_bootloader.h"
#include "zobrin_build_settings.h"

namespace zobrin::cli {
namespace {

constexpr int kRebootPauseMs = 100;   // between looks after a reboot request
constexpr int kLooksPerRequest = 41;  // about 4 s for a board to arrive before the next request
constexpr int kLooksAfterLast = 50;   // about 5 s after the last request
constexpr int kStopLookMs = 50;       // how soon an interrupt is seen while boards are programmed
// Descriptors the run itself opens for a while as boards are programmed: looks for boards, a
// word with the virtual board host.
constexpr long kRunDescriptors = 4;

constexpr const char* kStopping =
    "interrupted: ending after the current block (Ctrl+C again: at once)";

// A wait that ends at a deadline on a clock, or never.
struct Deadline {
  Clock* clock = nullptr;
  bool forever = false;
  std::int64_t at_ns = 0;
  bool passed() const { return !forever && clock->monotonic_ns() >= at_ns; }
};

Deadline deadline_for(const Options& o, Clock& clock) {
  Deadline d;
  d.clock = &clock;
  if (o.wait && o.wait_seconds < 0) d.forever = true;
  d.at_ns = clock.monotonic_ns() + (o.wait ? static_cast<std::int64_t>(o.wait_seconds * 1e9) : 0);
  return d;
}

// A running board's ID: its place, told as a bootloader's is, so that --board takes it for the
// bootloader it reboots into; the interface's own name where the system tells no place.
std::string running_id(const std::string& location, const std::string& name) {
  return location.empty() ? name : location;
}

class Run {
 public:
  Run(const CliEnvironment& env, const Options& options, Reporter& reporter, std::FILE* out,
      std::atomic<int>* interrupt)
      : env_(env),
        o_(options),
        reporter_(reporter),
        out_(out),
        interrupt_(interrupt),
        host_(env.make_hid_host()),
        jobs_(env.clock, changed_) {}

  int list();
  int program();

 private:
  std::int64_t now_ns() { return env_.clock.monotonic_ns(); }
  bool load_file();
  void reboot_first();
  std::vector<std::string> present() { return bootloader_locations(*host_); }
  // The boards present that a run may take: after --reboot-first asked a running board for a
  // run of one, those that were not waiting before it.
  std::vector<std::string> arrivals();
  void watch_devices();
  // Until pred() holds, ms have passed on the run's clock, or an interrupt came: looks again
  // every pause_ms, and at once after each device change.
  void look_until(int ms, int pause_ms, const std::function<bool()>& pred);
  // The boards present once one is there (or the deadline passed): all, or those wanted.
  std::vector<std::string> wait_for_boards(const Deadline& until);
  // Programs the boards first, and with keep_waiting those that arrive until wanted boards
  // are done or the deadline passed; the count of the outcomes when with_count (or when
  // interrupted).
  int boards(const std::vector<std::string>& first, int wanted, bool keep_waiting,
             const Deadline& until, bool with_count);
  // The count of the outcomes of a run that meant to program wanted boards.
  void count_line(const std::vector<BoardResult>& results, int wanted, bool stopped);
  int status_of(const std::vector<BoardResult>& results, int wanted, bool stopped);
  bool stopped() const { return stop_asked(interrupt_); }
  // Tells the user the run stops; from here on another interrupt ends it at once.
  void say_stopping(const std::string& text);
  // True, and said once, when ZOBRIN_SIM names a virtual board host that does not answer:
  // every look then finds nothing, which must not read as no board being there.
  bool host_silent();
  // What mends a board refused to this user, once for the run however many boards need it.
  void tell_hint(const std::string& hint);
  // How many of boards the process can hold open at once within its limit of open files (0:
  // not one); the limit and how to raise it go into job_ for the boards' runs.
  int board_slots(int boards);
  // A running board's reboot interface refused to this user: its line, and what mends it.
  BoardResult refused_running(const HidInterface& hid);
  // After --reboot-first --all asked the boards of asked, with before in their bootloader
  // beforehand: those that did not come, told and settled.
  void settle_unanswered(const std::vector<RebootTarget>& asked,
                         const std::vector<std::string>& before);

  const CliEnvironment& env_;
  const Options& o_;
  Reporter& reporter_;
  std::FILE* out_;
  std::atomic<int>* interrupt_;
  std::unique_ptr<HidHost> host_;
  // Device arrivals and departures end the waits for boards early (watch_devices()), the pool's
  // too. The watch comes after what its calls touch, so that it ends before they go.
  Wakeup changed_;
  JobPool jobs_;
  std::unique_ptr<HidChangeWatch> changes_;
  CurrentFile file_;
  JobOptions job_;
  bool host_silence_said_ = false;
  std::atomic<bool> stop_said_{false};  // say_stopping has spoken
  std::set<std::string> hints_told_;
  // Boards whose run ended before any programming (running boards --reboot-first could not
  // ask, or that did not answer it): told as found, and counted with the others of an --all
  // run.
  std::vector<BoardResult> settled_;
  std::vector<std::string> waiting_before_;
  bool only_arrivals_ = false;
  std::string shared_serial_;  // --board named a serial number that several boards give
};

bool Run::load_file() {
  const std::string hex = hex_file_for(o_.file);
  const std::size_t slash = hex.find_last_of("/\\");
  file_.name.dir = slash == std::string::npos ? "" : hex.substr(0, slash + 1);
  file_.name.file = slash == std::string::npos ? hex : hex.substr(slash + 1);
  file_.relative_dir_ok = true;
  CapturedLog log;
  // Before any board is open the file is judged against the smallest capacity the window
  // assumes; each board's run judges it again against its own.
  const ReloadResult loaded = reload_current_file(
      file_, [] { return kDefaultCodeSize; }, log);
  file_.held = true;
  for (const std::string& line : log.lines) reporter_.verbose_line("file", line);
  if (loaded.readable) return true;
  const std::string why = loaded.error ? "\n" + loaded.error->message : std::string();
  reporter_.error("File Error\nUnable to program because the file is not readable" + why);
  return false;
}

void Run::reboot_first() {
  std::unique_ptr<RebootHost> host = env_.make_reboot_host();
  RebootLines lines(reporter_);
  RebootRequests requests(*host, lines, env_.clock, o_.verbose);
  requests.find_serial_ports();
  requests.find_hid_devices();
  for (const HidInterface& hid : requests.refused_hid_devices()) {
    settled_.push_back(refused_running(hid));
    reporter_.error(summary_line(settled_.back()));
    tell_hint(hid.hint);
  }
  if (!requests.has_untried()) {
    if (settled_.empty() && !host_silent())
      reporter_.error("no running board found to ask for a reboot");
    return;
  }
  const std::vector<std::string> before = present();
  if (o_.all) {
    // Every running board at once; then time for them all to arrive.
    std::vector<RebootTarget> asked;
    while (!stopped() && requests.reboot_next()) asked.push_back(requests.last_target());
    look_until(kLooksAfterLast * kRebootPauseMs, kRebootPauseMs,
               [&] { return present().size() >= before.size() + asked.size(); });
    if (!stopped()) settle_unanswered(asked, before);
    return;
  }
  // The run is for the board asked: one already waiting in its bootloader (of another model,
  // perhaps) is neither a reason to ask none nor the board to program.
  waiting_before_ = before;
  only_arrivals_ = true;
  std::vector<RebootTarget> asked;
  while (!stopped() && requests.reboot_next()) {
    asked.push_back(requests.last_target());
    const int looks = requests.has_untried() ? kLooksPerRequest : kLooksAfterLast;
    bool arrived = false;
    look_until(looks * kRebootPauseMs, kRebootPauseMs,
               [&] { return arrived = !arrivals().empty(); });
    if (arrived || stopped()) return;
  }
  for (const RebootTarget& t : asked) {
    BoardResult r;
    r.id = running_id(t.location, t.name);
    r.outcome = Outcome::no_answer;
    reporter_.error(summary_line(r));
    settled_.push_back(std::move(r));
  }
}

std::vector<std::string> Run::arrivals() {
  std::vector<std::string> now = present();
  if (!only_arrivals_) return now;
  now.erase(std::remove_if(now.begin(), now.end(),
                           [&](const std::string& location) {
                             return std::find(waiting_before_.begin(), waiting_before_.end(),
                                              location) != waiting_before_.end();
                           }),
            now.end());
  return now;
}

void Run::settle_unanswered(const std::vector<RebootTarget>& asked,
                            const std::vector<std::string>& before) {
  const auto has = [](const std::vector<std::string>& list, const std::string& location) {
    return std::find(list.begin(), list.end(), location) != list.end();
  };
  const std::vector<std::string> now = present();
  std::size_t arrived = 0;
  for (const std::string& location : now) arrived += !has(before, location);
  if (arrived >= asked.size()) return;
  const std::size_t unanswered = asked.size() - arrived;
  std::vector<const RebootTarget*> gone;
  for (const RebootTarget& t : asked) {
    if (t.location.empty() || !has(now, t.location)) gone.push_back(&t);
  }
  if (gone.size() == unanswered) {
    for (const RebootTarget* t : gone) {
      BoardResult r;
      r.id = running_id(t->location, t->name);
      r.outcome = Outcome::no_answer;
      reporter_.error(summary_line(r));
      settled_.push_back(std::move(r));
    }
    return;
  }
  // The places do not tell which (on Windows a running board's interface is named otherwise
  // than its bootloader): how many, then.
  reporter_.error(std::to_string(unanswered) + " of " + std::to_string(asked.size()) +
                  " boards asked to reboot into their bootloader did not answer");
  for (std::size_t i = 0; i < unanswered; ++i) {
    BoardResult r;
    r.outcome = Outcome::no_answer;
    settled_.push_back(std::move(r));
  }
}

std::vector<std::string> Run::wait_for_boards(const Deadline& until) {
  for (;;) {
    if (stopped()) return {};
    std::vector<std::string> found = arrivals();
    if (!o_.board.empty()) {
      const BoardChoice choice = choose_board(*host_, found, o_.board);
      if (!choice.shared.empty()) {
        shared_serial_ = choice.shared;
        return {};
      }
      found.clear();
      if (!choice.location.empty()) found.push_back(choice.location);
    }
    if (!found.empty() || until.passed()) return found;
    env_.clock.sleep_or_wake_ms(kWatchTickMs, changed_);
  }
}

void Run::watch_devices() {
  std::string line;
  changes_ = watch_device_changes(
      *host_,
      [this] {
        changed_.raise();
        jobs_.notify();
      },
      line);
  reporter_.verbose_line("watch", line);
}

void Run::look_until(int ms, int pause_ms, const std::function<bool()>& pred) {
  const std::int64_t end_ns = now_ns() + std::int64_t{ms} * 1'000'000;
  while (!pred() && !stopped()) {
    const std::int64_t left_ns = end_ns - now_ns();
    if (left_ns <= 0) return;
    const std::int64_t next_ms = std::min<std::int64_t>(pause_ms, (left_ns + 999'999) / 1'000'000);
    env_.clock.sleep_or_wake_ms(static_cast<int>(next_ms), changed_);
  }
}

bool Run::host_silent() {
  if (host_silence_said_) return true;
  const std::string silent = silent_sim_host_message();
  if (silent.empty()) return false;
  reporter_.error(silent);
  host_silence_said_ = true;
  return true;
}

BoardResult Run::refused_running(const HidInterface& hid) {
  BoardResult r;
  r.id = running_id(hid.location, hid.path);
  r.model = format_text("running (HID interface %04x:%04x)", hid.vendor, hid.product);
  r.outcome = Outcome::no_permission;
  r.reason = hid.refusal;
  r.hint = hid.hint;
  return r;
}

int Run::board_slots(int boards) {
  const int per_board = host_->descriptors_per_board();
  if (!env_.descriptor_room || per_board <= 0) return INT_MAX;
  const DescriptorRoom room = env_.descriptor_room();
  if (!room.limited) return INT_MAX;
  const long free = room.limit - room.open - kRunDescriptors;
  const long slots = free < per_board ? 0 : free / per_board;
  // Enough for them all at once, which the hard limit may not allow in this shell.
  const long all = room.open + kRunDescriptors + long{per_board} * std::max(boards, 1);
  job_.descriptor_hint = format_text(
      "raise the limit of open files (now %ld) in the shell that starts zobrin_cli: ulimit -n %ld",
      room.limit, all);
  if (room.hard >= 0 && room.hard < all)
    job_.descriptor_hint += format_text(
        ", in a shell whose hard limit (ulimit -Hn) allows it (this one's is %ld)", room.hard);
  if (slots == 0) {
    reporter_.error(format_text(
        "too many open files: the limit of open files is %ld and %ld are open already; a board "
        "needs %d more",
        room.limit, room.open, per_board));
    tell_hint(job_.descriptor_hint);
  } else if (slots < boards) {
    reporter_.note(format_text(
        "%d boards, %ld at a time: the limit of open files is %ld (ulimit -n %ld would take them "
        "all at once)",
        boards, slots, room.limit, all));
  }
  return static_cast<int>(std::min<long>(slots, INT_MAX));
}

void Run::tell_hint(const std::string& hint) {
  if (!hint.empty() && hints_told_.insert(hint).second) reporter_.error(hint);
}

void Run::say_stopping(const std::string& text) {
  // Once, from the loop or from the first board's thread that noticed the interrupt.
  if (stop_said_.exchange(true)) return;
  // Before the line: an interrupt typed once it shows is a second one.
  int asked = kInterruptAsked;
  if (interrupt_ != nullptr) interrupt_->compare_exchange_strong(asked, kInterruptNoticed);
  reporter_.interrupted(text);
}

int Run::status_of(const std::vector<BoardResult>& results, int wanted, bool stopped) {
  bool failed = false, refused = false, forbidden = false;
  bool missing = static_cast<int>(results.size()) < wanted;
  bool interrupted = stopped && missing;
  for (const BoardResult& r : results) {
    failed = failed || r.outcome == Outcome::failed || r.outcome == Outcome::no_answer ||
             r.outcome == Outcome::no_descriptors;
    refused = refused || r.outcome == Outcome::refused;
    forbidden = forbidden || r.outcome == Outcome::no_permission;
    missing = missing || r.outcome == Outcome::no_board || r.outcome == Outcome::in_use;
    interrupted =
        interrupted || r.outcome == Outcome::interrupted || r.outcome == Outcome::never_started;
  }
  if (interrupted) return kExitInterrupted;
  if (failed) return kExitFailed;
  if (refused) return kExitRefused;
  if (forbidden) return kExitNoPermission;
  if (missing) return kExitNoBoard;
  return kExitOk;
}

void Run::count_line(const std::vector<BoardResult>& results, int wanted, bool stopped) {
  int ok = 0, failed = 0, refused = 0, forbidden = 0, unanswered = 0, missing = 0, interrupted = 0,
      never_started = 0, unopened = 0;
  for (const BoardResult& r : results) {
    ok += r.outcome == Outcome::ok;
    failed += r.outcome == Outcome::failed;
    refused += r.outcome == Outcome::refused;
    forbidden += r.outcome == Outcome::no_permission;
    unanswered += r.outcome == Outcome::no_answer;
    missing += r.outcome == Outcome::no_board || r.outcome == Outcome::in_use;
    interrupted += r.outcome == Outcome::interrupted;
    never_started += r.outcome == Outcome::never_started;
    unopened += r.outcome == Outcome::no_descriptors;
  }
  // Boards that never came: not waited for any more once interrupted.
  (stopped ? never_started : missing) += std::max(0, wanted - static_cast<int>(results.size()));
  std::string line = std::to_string(wanted) + (wanted == 1 ? " board: " : " boards: ") +
                     std::to_string(ok) + (o_.restart ? " restarted" : " programmed");
  if (failed > 0) line += ", " + std::to_string(failed) + " failed";
  if (refused > 0) line += ", " + std::to_string(refused) + " refused";
  if (forbidden > 0) line += ", " + std::to_string(forbidden) + " without permission";
  if (unanswered > 0)
    line += ", " + std::to_string(unanswered) + " did not answer the reboot request";
  if (unopened > 0) line += ", " + std::to_string(unopened) + " not opened (too many open files)";
  if (interrupted > 0) line += ", " + std::to_string(interrupted) + " interrupted";
  if (never_started > 0) line += ", " + std::to_string(never_started) + " never started";
  if (missing > 0)
    line += ", " + std::to_string(missing) + (o_.restart ? " not restarted" : " not programmed") +
            " (no board or in use)";
  reporter_.note(line);
}

int Run::boards(const std::vector<std::string>& first, int wanted, bool keep_waiting,
                const Deadline& until, bool with_count) {
  reporter_.expect(wanted);

  std::vector<BoardResult> results;
  Arrivals arrivals;
  int started = 0;
  bool stopping = false;

  auto start = [&](const std::string& location) {
    jobs_.start(location, [this, location] {
      BoardResult result = program_board(location, file_, job_, reporter_, env_);
      reporter_.finished(result);
      return result;
    });
    ++started;
  };
  auto reap = [&] {
    for (auto& [location, r] : jobs_.reap()) {
      tell_hint(r.hint);
      arrivals.done(location, r, now_ns());
      results.push_back(std::move(r));
    }
  };

  // Boards found and not started yet: as many run at once as the open files allow.
  const int slots = wanted > 0 ? board_slots(wanted) : INT_MAX;
  std::deque<std::string> queued;
  const auto taken = [&] { return started + static_cast<int>(queued.size()); };
  const auto start_queued = [&] {
    while (!queued.empty() && jobs_.size() < slots) {
      start(queued.front());
      queued.pop_front();
    }
  };
  for (const std::string& location : first) {
    if (taken() < wanted) queued.push_back(location);
  }
  if (slots == 0) {
    // Not one fits: every board the run meant to program is left as it is, for that reason.
    for (int i = 0; i < wanted; ++i) {
      BoardResult r;
      if (i < static_cast<int>(queued.size())) r.id = queued[static_cast<std::size_t>(i)];
      r.outcome = Outcome::no_descriptors;
      results.push_back(std::move(r));
    }
    queued.clear();
    keep_waiting = false;
  }
  start_queued();
  std::int64_t next_look_ns = now_ns() + std::int64_t{kWatchTickMs} * 1'000'000;
  for (;;) {
    reap();
    // An interrupt once every board is done stops nothing: the run ends as it would have.
    const int more = keep_waiting ? wanted - started : 0;
    if (!stopping && stopped() && (!jobs_.empty() || more > 0)) {
      stopping = true;
      queued.clear();
      if (!jobs_.empty()) {
        say_stopping(kStopping);
      } else {
        say_stopping("interrupted while waiting for " + std::to_string(more) + " more " +
                     (more == 1 ? "board" : "boards"));
      }
    }
    const bool changed = changed_.take();
    start_queued();
    const bool want_more = keep_waiting && !stopping && taken() < wanted;
    if (jobs_.empty() && !(want_more && !until.passed())) break;
    if (want_more && (now_ns() >= next_look_ns || changed)) {
      next_look_ns = now_ns() + std::int64_t{kWatchTickMs} * 1'000'000;
      const std::vector<std::string> take = arrivals.take(
          present(), wanted - taken(),
          [&](const std::string& location) {
            return jobs_.running(location) ||
                   std::find(queued.begin(), queued.end(), location) != queued.end();
          },
          now_ns(), [this](const std::string& line) { reporter_.error(line); });
      queued.insert(queued.end(), take.begin(), take.end());
      start_queued();
    }
    jobs_.pause(kStopLookMs);
  }
  reporter_.close();
  if (o_.all) {
    results.insert(results.begin(), settled_.begin(), settled_.end());
    wanted += static_cast<int>(settled_.size());
  }
  // A board stopped by the interrupt is counted also when the run noticed it only afterwards.
  const bool cut = std::any_of(results.begin(), results.end(), [](const BoardResult& r) {
    return r.outcome == Outcome::interrupted || r.outcome == Outcome::never_started;
  });
  if (with_count || stopping || cut) count_line(results, wanted, stopping);
  return status_of(results, wanted, stopping);
}

int Run::program() {
  // A restart writes nothing: no file to read, and none for the engine to look at.
  if (o_.restart) {
    file_.held = true;
  } else if (!load_file()) {
    return kExitRefused;
  }
  job_.reboot = !o_.no_reboot;
  job_.force = o_.force;
  job_.restart = o_.restart;
  job_.stop = interrupt_;
  job_.on_stop = [this] { say_stopping(kStopping); };
  watch_devices();
  if (o_.reboot_first) reboot_first();

  const Deadline until = deadline_for(o_, env_.clock);
  const std::vector<std::string> found = wait_for_boards(until);
  if (!shared_serial_.empty()) {
    reporter_.error(shared_serial_);
    return kExitUsage;
  }
  if (o_.count > 0) return boards(found, o_.count, true, until, true);
  if (found.empty() && stopped()) {
    // Waiting for one board (or, with --all, for the first): it never started.
    say_stopping(o_.board.empty()
                     ? "interrupted while waiting for a board in its bootloader"
                     : "interrupted while waiting for board " + o_.board + " in its bootloader");
    count_line({}, 1, true);
    return kExitInterrupted;
  }
  // Every board asked about settled already: their lines said it, the count tells it.
  if (found.empty() && o_.all && !settled_.empty()) return boards(found, 0, false, until, true);
  // The board asked did not answer, and none came in its place: its line said it.
  const bool unanswered = std::any_of(settled_.begin(), settled_.end(), [](const BoardResult& r) {
    return r.outcome == Outcome::no_answer;
  });
  if (found.empty() && unanswered) return kExitFailed;
  if (found.empty()) {
    if (host_silent()) return kExitNoBoard;
    std::string what = o_.board.empty() ? "no board in its bootloader"
                                        : "no board " + o_.board + " in its bootloader";
    if (o_.wait) what += o_.wait_seconds < 0 ? "" : " in time";
    reporter_.error(what + " (see --list)");
    return settled_.empty() ? kExitNoBoard : kExitNoPermission;
  }
  if (o_.all) return boards(found, static_cast<int>(found.size()), false, until, true);
  return boards({found.front()}, 1, false, until, false);
}

int Run::list() {
  if (host_silent()) return kExitNoBoard;
  std::vector<BoardInfo> boards;
  for (const std::string& location : present())
    boards.push_back(look_at_board(env_.make_hid_host(), location, env_.clock));

  std::unique_ptr<RebootHost> reboot_host = env_.make_reboot_host();
  RebootLines lines(reporter_);
  RebootRequests running(*reboot_host, lines, env_.clock, o_.verbose);
  running.find_serial_ports();
  running.find_hid_devices();

  const std::size_t total = boards.size() + running.serial_ports().size() +
                            running.hid_devices().size() + running.refused_hid_devices().size();
  if (total == 0) {
    if (o_.json) print_board_json(out_, {});
    reporter_.error(
        "no boards found: none in its bootloader, none running with a serial port or reboot "
        "HID interface");
    return kExitNoBoard;
  }
  std::vector<ListedBoard> listed;
  std::vector<BoardResult> forbidden;
  for (const BoardInfo& b : boards) {
    ListedBoard l;
    l.id = b.id;
    l.state = b.no_descriptors                              ? ListedBoard::State::not_opened
              : b.bootloader || b.in_use || b.no_permission ? ListedBoard::State::bootloader
                                                            : ListedBoard::State::not_bootloader;
    l.model = b.model;
    l.version = b.version;
    l.in_use = b.in_use;
    l.no_permission = b.no_permission;
    l.serial_number = board_serial_number(*host_, b.id);
    l.product = BOOTLOADER_PRODUCT;
    listed.push_back(std::move(l));
    if (b.no_permission) {
      BoardResult r;
      r.id = b.id;
      r.model = b.model;
      r.version = b.version;
      r.outcome = Outcome::no_permission;
      r.reason = b.refusal;
      r.hint = b.hint;
      forbidden.push_back(std::move(r));
    }
  }
  const auto running_board = [](std::string id, const char* interface, std::string serial,
                                std::uint16_t product, std::string port = "") {
    ListedBoard l;
    l.id = std::move(id);
    l.state = ListedBoard::State::running;
    l.interface = interface;
    l.port = std::move(port);
    l.serial_number = std::move(serial);
    l.product = product;
    return l;
  };
  for (const std::string& port : running.serial_ports())
    listed.push_back(running_board(running_id(running.serial_location(port), port), "serial",
                                   running.serial_port_serial_number(port),
                                   running.serial_product(port), port));
  for (const HidInterface& hid : running.hid_devices())
    listed.push_back(
        running_board(running_id(hid.location, hid.path), "hid", hid.serial_number, hid.product));
  for (const HidInterface& hid : running.refused_hid_devices()) {
    forbidden.push_back(refused_running(hid));
    listed.push_back(running_board(forbidden.back().id, "hid", hid.serial_number, hid.product));
    listed.back().no_permission = true;
  }
  if (o_.json) {
    print_board_json(out_, listed);
  } else {
    print_board_table(out_, listed);
  }
  std::fflush(out_);
  // Below the table, as the errors they are: which board, and what mends it.
  for (const BoardResult& r : forbidden) reporter_.error(summary_line(r));
  for (const BoardResult& r : forbidden) tell_hint(r.hint);
  return kExitOk;
}

}  // namespace

int run_cli(const CliEnvironment& env, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err, bool out_is_terminal, int width, std::atomic<int>* interrupt) {
  Options options;
  std::string error;
  if (!parse_options(args, options, error)) {
    print_text(err, "zobrin_cli: %s\n(see zobrin_cli --help)\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    write_text(out, usage_text());
    return kExitOk;
  }
  if (options.version) {
    print_text(out, "zobrin_cli %s\n", build::kVersionText);
    return kExitOk;
  }
  Reporter::Mode mode = Reporter::Mode::lines;
  if (options.quiet) {
    mode = Reporter::Mode::quiet;
  } else if (out_is_terminal && !options.verbose) {
    mode = Reporter::Mode::bar;
  }
  Reporter reporter(mode, options.verbose, out, err, env.clock, width, out_is_terminal);
  Run run(env, options, reporter, out, interrupt);
  if (options.list && interrupt != nullptr) {
    // Nothing to stop cleanly: Ctrl+C ends a listing at once, as it would any program.
    int none = kInterruptNone;
    interrupt->compare_exchange_strong(none, kInterruptEndsAtOnce);
  }
  if (options.to_bootloader) return to_bootloader(env, options, reporter, interrupt);
  return options.list ? run.list() : run.program();
}

}  // namespace zobrin::cli
