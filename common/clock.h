// Time seam: wall time, monotonic time and sleep. Production uses the system clock;
// tests use VirtualClock, whose sleeps advance time at once.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "wakeup.h"

namespace zobrin {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in nanoseconds since 1970-01-01 UTC; may jump backwards.
  virtual std::int64_t wall_ns() = 0;
  // Monotonic time in nanoseconds from an arbitrary origin; never goes back.
  virtual std::int64_t monotonic_ns() = 0;
  // Blocks the calling thread for about ms milliseconds (0 or less returns at once).
  virtual void sleep_ms(int ms) = 0;
  // Sleeps as sleep_ms, but ends early when wake is raised, or was raised and not yet taken;
  // true when the wake ended it (the flag is then lowered).
  virtual bool sleep_or_wake_ms(int ms, Wakeup& wake) {
    if (wake.take()) return true;
    sleep_ms(ms);
    return wake.take();
  }
};

// The process-wide system clock.
Clock& system_clock();

// A clock that only moves when told to, or when something sleeps on it.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::int64_t wall_start_ns = 1'700'000'000'000'000'000)
      : wall_(wall_start_ns) {}
  std::int64_t wall_ns() override { return wall_; }
  std::int64_t monotonic_ns() override { return mono_; }
  void sleep_ms(int ms) override;
  bool sleep_or_wake_ms(int ms, Wakeup& wake) override;
  // Runs what once the monotonic clock reaches at_ms, from within the sleep or advance that
  // passes that time (the clock reads at_ms while it runs); what happens at one time runs in
  // the order it was asked for. A time already passed runs at the next sleep or advance.
  void at_ms(std::int64_t at_ms, std::function<void()> what);
  // Advances both clocks by ns (negative values are ignored).
  void advance_ns(std::int64_t ns);
  void advance_ms(std::int64_t ms) { advance_ns(ms * 1'000'000); }
  // Sets the wall clock alone, as when the user changes the system time.
  void set_wall_ns(std::int64_t ns) { wall_ = ns; }
  // Total time slept through sleep_ms.
  std::int64_t slept_ms() const { return slept_ms_; }

 private:
  std::int64_t wall_;
  std::int64_t mono_ = 0;
  std::int64_t slept_ms_ = 0;
  std::multimap<std::int64_t, std::function<void()>> due_;  // by monotonic ns
  // Moves both clocks to mono_ns, running what falls due on the way; stops early, after what
  // is due at a time, when wake is given and raised.
  void run_to(std::int64_t mono_ns, Wakeup* wake);
};

}  // namespace zobrin
