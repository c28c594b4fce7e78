// The virtual clock's timed calls and the wake-up flag that ends a sleep early: the device
// watch's tests stand on them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clock.h"
#include "wakeup.h"

namespace zobrin {
namespace {

TEST(VirtualClock, RunsWhatIsDueAtItsTimeInsideASleep) {
  VirtualClock clock;
  std::vector<std::int64_t> seen;
  clock.at_ms(30, [&] { seen.push_back(clock.monotonic_ns() / 1'000'000); });
  clock.at_ms(10, [&] { seen.push_back(clock.monotonic_ns() / 1'000'000); });
  clock.at_ms(500, [&] { seen.push_back(-1); });
  clock.sleep_ms(250);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 30}));
  EXPECT_EQ(clock.monotonic_ns(), 250'000'000);
  clock.advance_ms(300);
  EXPECT_EQ(seen.back(), -1);
}

TEST(VirtualClock, AWakeRaisedByWhatIsDueEndsTheSleepThere) {
  VirtualClock clock;
  Wakeup wake;
  clock.at_ms(7, [&] { wake.raise(); });
  EXPECT_TRUE(clock.sleep_or_wake_ms(250, wake));
  EXPECT_EQ(clock.monotonic_ns(), 7'000'000);
  EXPECT_FALSE(wake.raised());  // taken by the sleep it ended
  // Nothing raised: the whole sleep.
  EXPECT_FALSE(clock.sleep_or_wake_ms(250, wake));
  EXPECT_EQ(clock.monotonic_ns(), 257'000'000);
  // Raised before the sleep began: it ends at once.
  wake.raise();
  EXPECT_TRUE(clock.sleep_or_wake_ms(250, wake));
  EXPECT_EQ(clock.monotonic_ns(), 257'000'000);
}

TEST(Wakeup, ARaiseFromAnotherThreadEndsARealWait) {
  Wakeup wake;
  Clock& clock = system_clock();
  const std::int64_t start = clock.monotonic_ns();
  std::thread raiser([&] { wake.raise(); });
  // Far longer than any scheduling delay: a wait that ran out would show it.
  EXPECT_TRUE(clock.sleep_or_wake_ms(20'000, wake));
  raiser.join();
  EXPECT_LT(clock.monotonic_ns() - start, 10'000'000'000);
  EXPECT_FALSE(wake.wait_ms(1));
}

}  // namespace
}  // namespace zobrin
