#include "to_bootloader.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "board_choice.h"
#include "boards.h"
#include "engine.h"
#include "interrupt_state.h"
#include "reboot_lines.h"
#include "sim_client.h"
#include "string_printf.h"

namespace zobrin::cli {
namespace {

// The pace of --reboot-first: about 4 s for a board to arrive before the next is asked, 5 s
// after the last request.
constexpr int kPauseMs = 100;
constexpr int kLooksPerRequest = 41;
constexpr int kLooksAfterLast = 50;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class ToBootloader {
 public:
  ToBootloader(const CliEnvironment& env, const Options& o, Reporter& reporter,
               std::atomic<int>* interrupt)
      : env_(env), o_(o), reporter_(reporter), interrupt_(interrupt), hid_(env.make_hid_host()) {}

  int run();

 private:
  bool stopped() const { return stop_asked(interrupt_); }
  // The bootloaders present that were not there before the first request.
  std::vector<std::string> arrivals() {
    std::vector<std::string> now = bootloader_locations(*hid_);
    now.erase(std::remove_if(now.begin(), now.end(),
                             [&](const std::string& l) { return has(before_, l); }),
              now.end());
    return now;
  }
  // Until pred() holds, ms have passed, or an interrupt came; looks again at each device change.
  void look_until(int ms, const std::function<bool()>& pred) {
    const std::int64_t end_ns = env_.clock.monotonic_ns() + std::int64_t{ms} * 1'000'000;
    while (!pred() && !stopped()) {
      const std::int64_t left_ns = end_ns - env_.clock.monotonic_ns();
      if (left_ns <= 0) return;
      const std::int64_t next = std::min<std::int64_t>(kPauseMs, (left_ns + 999'999) / 1'000'000);
      env_.clock.sleep_or_wake_ms(static_cast<int>(next), changed_);
    }
  }
  // A board in its bootloader at location, told as a run that went well.
  void tell_arrived(const std::string& location, const std::string& asked_as) {
    BoardResult r;
    r.id = location;
    r.outcome = Outcome::ok;
    r.to_bootloader = true;
    std::vector<std::string> paths;
    if (hid_->enumerate(paths)) {
      const std::vector<std::string> here = paths_at_location(*hid_, paths, location);
      if (!here.empty()) describe_unopened_bootloader(*hid_, here.front(), r.model, r.version);
    }
    if (!asked_as.empty() && asked_as != location) r.reason = "asked as " + asked_as;
    reporter_.finished(r);
    results_.push_back(std::move(r));
  }
  void tell_unanswered(const RebootTarget& t) {
    BoardResult r;
    r.id = t.location.empty() ? t.name : t.location;
    r.outcome = Outcome::no_answer;
    reporter_.finished(r);
    results_.push_back(std::move(r));
  }
  struct Asked {
    RebootTarget target;
    std::string serial_number;  // of its running interface, when told
  };
  struct Matched {
    std::vector<std::pair<const Asked*, std::string>> placed;  // and the location it came to
    std::vector<const Asked*> unplaced;
    std::vector<std::string> unmatched;  // arrivals none of the boards asked is known to be
  };
  // The boards asked that came, by place, else by serial number.
  Matched match(const std::vector<Asked>& asked);
  // Whether every board asked came, those not told apart by place or serial number counted.
  bool all_came(const std::vector<Asked>& asked);
  // Which of asked came, told; by count where neither place nor serial number tells it.
  void settle(const std::vector<Asked>& asked);
  int status() const;

  const CliEnvironment& env_;
  const Options& o_;
  Reporter& reporter_;
  std::atomic<int>* interrupt_;
  std::unique_ptr<HidHost> hid_;
  Wakeup changed_;
  std::vector<std::string> before_;
  std::vector<BoardResult> results_;
  std::set<std::string> hints_told_;
};

ToBootloader::Matched ToBootloader::match(const std::vector<Asked>& asked) {
  Matched m;
  m.unmatched = arrivals();
  std::vector<std::string> serials;
  for (const std::string& location : m.unmatched)
    serials.push_back(board_serial_number(*hid_, location));
  for (const Asked& a : asked) {
    std::size_t at = 0;
    while (at < m.unmatched.size() &&
           (a.target.location.empty() || m.unmatched[at] != a.target.location))
      ++at;
    if (at == m.unmatched.size() && !a.serial_number.empty()) {
      // Its place as a bootloader may be another (Windows): its serial number tells it then.
      at = 0;
      while (at < m.unmatched.size() && serials[at] != a.serial_number) ++at;
    }
    if (at == m.unmatched.size()) {
      m.unplaced.push_back(&a);
      continue;
    }
    m.placed.emplace_back(&a, m.unmatched[at]);
    m.unmatched.erase(m.unmatched.begin() + static_cast<std::ptrdiff_t>(at));
    serials.erase(serials.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return m;
}

bool ToBootloader::all_came(const std::vector<Asked>& asked) {
  const Matched m = match(asked);
  // A board that could be told by its place or serial number is waited for until it is; a
  // board that came back of its own (blank, say) is no answer. Only boards with neither are
  // counted among arrivals meanwhile.
  std::size_t untellable = 0;
  for (const Asked* a : m.unplaced) {
    if (!a->target.location.empty() || !a->serial_number.empty()) return false;
    ++untellable;
  }
  return untellable <= m.unmatched.size();
}

void ToBootloader::settle(const std::vector<Asked>& asked) {
  Matched m = match(asked);
  for (const auto& [a, location] : m.placed) tell_arrived(location, a->target.name);
  std::vector<std::string>& came = m.unmatched;
  std::vector<const RebootTarget*> unplaced;
  for (const Asked* a : m.unplaced) unplaced.push_back(&a->target);
  if (unplaced.empty()) return;
  // On Windows a running board's interface has another place than its bootloader: the
  // bootloaders that came are the boards asked, in number.
  if (came.size() >= unplaced.size() || came.empty()) {
    for (const std::string& location : came) tell_arrived(location, "");
    if (came.empty())
      for (const RebootTarget* t : unplaced) tell_unanswered(*t);
    return;
  }
  for (const std::string& location : came) tell_arrived(location, "");
  const std::size_t unanswered = unplaced.size() - came.size();
  reporter_.error(std::to_string(unanswered) + " of " + std::to_string(asked.size()) +
                  " boards asked into their bootloader did not answer");
  for (std::size_t i = 0; i < unanswered; ++i) {
    BoardResult r;
    r.outcome = Outcome::no_answer;
    results_.push_back(std::move(r));
  }
}

int ToBootloader::status() const {
  bool failed = false, forbidden = false;
  for (const BoardResult& r : results_) {
    failed = failed || r.outcome == Outcome::no_answer;
    forbidden = forbidden || r.outcome == Outcome::no_permission;
  }
  return failed ? kExitFailed : forbidden ? kExitNoPermission : kExitOk;
}

int ToBootloader::run() {
  const std::string silent = silent_sim_host_message();
  if (!silent.empty()) {
    reporter_.error(silent);
    return kExitNoBoard;
  }
  std::string watch_line;
  const std::unique_ptr<HidChangeWatch> watch = watch_device_changes(
      *hid_, [this] { changed_.raise(); }, watch_line);
  reporter_.verbose_line("watch", watch_line);

  before_ = bootloader_locations(*hid_);
  if (!o_.board.empty()) {
    // Already where it is wanted: nothing to ask.
    const BoardChoice waiting = choose_board(*hid_, before_, o_.board);
    if (!waiting.shared.empty()) {
      reporter_.error(waiting.shared);
      return kExitUsage;
    }
    if (!waiting.location.empty()) {
      tell_arrived(waiting.location, "");
      return kExitOk;
    }
  }

  std::unique_ptr<RebootHost> system = env_.make_reboot_host();
  std::unique_ptr<ChosenRebootHost> chosen;
  if (!o_.board.empty()) chosen = std::make_unique<ChosenRebootHost>(*system, o_.board);
  RebootLines lines(reporter_);
  RebootRequests requests(chosen ? static_cast<RebootHost&>(*chosen) : *system, lines, env_.clock,
                          o_.verbose);
  requests.find_serial_ports();
  requests.find_hid_devices();
  if (chosen && !chosen->shared().empty()) {
    reporter_.error(chosen->shared());
    return kExitUsage;
  }
  for (const HidInterface& hid : requests.refused_hid_devices()) {
    BoardResult r;
    r.id = hid.location.empty() ? hid.path : hid.location;
    r.model = format_text("running (HID interface %04x:%04x)", hid.vendor, hid.product);
    r.outcome = Outcome::no_permission;
    r.reason = hid.refusal;
    reporter_.finished(r);
    if (!hid.hint.empty() && hints_told_.insert(hid.hint).second) reporter_.error(hid.hint);
    results_.push_back(std::move(r));
  }
  if (!requests.has_untried()) {
    if (results_.empty()) {
      reporter_.error(o_.board.empty()
                          ? "no running board found to ask into its bootloader (see --list)"
                          : "no board " + o_.board + " found, running or in its bootloader" +
                                " (see --list)");
      return kExitNoBoard;
    }
    return status();
  }

  // The serial numbers of the candidates, before the requests take them off the lists.
  std::map<std::string, std::string> serial_of;
  for (const std::string& port : requests.serial_ports())
    serial_of[port] = requests.serial_port_serial_number(port);
  for (const HidInterface& hid : requests.hid_devices()) serial_of[hid.path] = hid.serial_number;
  std::vector<Asked> asked;
  const auto ask_next = [&] {
    if (stopped() || !requests.reboot_next()) return false;
    asked.push_back({requests.last_target(), serial_of[requests.last_target().name]});
    return true;
  };
  if (o_.all) {
    while (ask_next()) {
    }
    look_until(kLooksAfterLast * kPauseMs, [&] { return all_came(asked); });
  } else {
    // One board is wanted: the next candidate is asked only when the last did not come.
    while (ask_next()) {
      const std::vector<Asked> last{asked.back()};
      look_until((requests.has_untried() ? kLooksPerRequest : kLooksAfterLast) * kPauseMs,
                 [&] { return all_came(last); });
      // Told apart, or, where nothing tells it, any board that came.
      const Matched m = match(last);
      if (!m.placed.empty() || !m.unmatched.empty()) {
        asked = last;
        break;
      }
      if (stopped()) break;
    }
  }
  if (stopped()) {
    int noticed = kInterruptAsked;
    if (interrupt_ != nullptr) interrupt_->compare_exchange_strong(noticed, kInterruptNoticed);
    reporter_.interrupted(asked.size() == 1
                              ? "interrupted while waiting for a board asked into its bootloader"
                              : "interrupted while waiting for boards asked into their bootloader");
    return kExitInterrupted;
  }
  settle(asked);
  return status();
}

}  // namespace

int to_bootloader(const CliEnvironment& env, const Options& options, Reporter& reporter,
                  std::atomic<int>* interrupt) {
  ToBootloader run(env, options, reporter, interrupt);
  const int status = run.run();
  reporter.close();
  return status;
}

}  // namespace zobrin::cli
