/*
 * Provides real time and a simulated time that moves only on request. The system clock reads
 * std::chrono and blocks the thread, while the virtual one moves its two counters and returns at
 * once. Virtual sleeps and advances all end in run_to, which fires scheduled callbacks in time
 * order.
 */
#include "clock.h"

#include <chrono>
#include <thread>

namespace zobrin {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t wall_ns() override {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t monotonic_ns() override {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  bool sleep_or_wake_ms(int ms, Wakeup& wake) override { return wake.wait_ms(ms); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

void VirtualClock::sleep_ms(int ms) {
  if (ms <= 0) return;
  slept_ms_ += ms;
  advance_ms(ms);
}

bool VirtualClock::sleep_or_wake_ms(int ms, Wakeup& wake) {
  if (wake.take()) return true;
  if (ms <= 0) return false;
  const std::int64_t start = mono_;
  run_to(mono_ + std::int64_t{ms} * 1'000'000, &wake);
  // Counts the time that passed, not ms: a 500 ms sleep woken at 200 adds 200.
  slept_ms_ += (mono_ - start) / 1'000'000;
  return wake.take();
}

void VirtualClock::at_ms(std::int64_t at_ms, std::function<void()> what) {
  due_.emplace(at_ms * 1'000'000, std::move(what));
}

void VirtualClock::advance_ns(std::int64_t ns) {
  if (ns < 0) return;
  run_to(mono_ + ns, nullptr);
}

void VirtualClock::run_to(std::int64_t mono_ns, Wakeup* wake) {
  while (!due_.empty() && due_.begin()->first <= mono_ns) {
    auto first = due_.begin();
    if (first->first > mono_) {
      wall_ += first->first - mono_;
      mono_ = first->first;
    }
    std::function<void()> what = std::move(first->second);
    // Erased before the call, so a callback that itself sleeps or advances does not run it again.
    due_.erase(first);
    what();
    // Callbacks left at this same instant still run before a raised wake stops the clock.
    if (wake && due_.count(mono_) == 0 && wake->raised()) return;
  }
  wall_ += mono_ns - mono_;
  mono_ = mono_ns;
}

}  // namespace zobrin
