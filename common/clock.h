// Time seam: wall time, monotonic time and sleep. Production uses the system clock;
// tests use VirtualClock, whose sleeps advance time at once.
#pragma once
#include <cstdint>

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
};

}  // namespace zobrin
