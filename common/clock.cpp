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

void VirtualClock::advance_ns(std::int64_t ns) {
  if (ns <= 0) return;
  wall_ += ns;
  mono_ += ns;
}

}  // namespace zobrin
