// Device arrivals and departures told by the host end the engine's waits at the change, and
// only then: on the virtual clock, a change planned for a moment ends the wait there.
#include <gtest/gtest.h>

#include <functional>

#include "engine_rig.h"

namespace zobrin::test {
namespace {

void online_with(Rig& rig, std::uint16_t model, int release = -1) {
  rig.load_hex("p.hex", {{0, pattern(300)}});
  rig.add_board(model, release);
  rig.tick();
  ASSERT_TRUE(rig.ctx.device);
}

// A board plugged in 7 ms after a tick: with the subscription the watch runs at its arrival;
// without, the next tick finds it.
TEST(EngineDeviceEvents, AnArrivalRunsTheWatchAtOnceAndTheTickFindsItWithout) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "no events");
    Rig rig;
    rig.load_hex("p.hex", {{0, pattern(300)}});
    if (events) rig.watch_devices();
    rig.advance(250);  // the first tick: no board
    ASSERT_FALSE(rig.ctx.device);
    rig.clock.at_ms(257, [&] { rig.add_board(0x21); });
    rig.advance(8);  // to 258
    EXPECT_EQ(rig.ctx.online_count, events ? 1u : 0u);
    EXPECT_EQ(rig.log.has("Device came online, code_size = 262144"), events);
    rig.advance(242);  // the next tick, at 500
    EXPECT_EQ(rig.ctx.online_count, 1u);
    EXPECT_TRUE(rig.ctx.device);
  }
}

// A board that ignores the reboot request is unplugged 120 ms into the wait for it to leave.
TEST(EngineDeviceEvents, TheWaitForTheBoardToLeaveEndsAtItsDeparture) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "no events");
    Rig rig;
    online_with(rig, 0x21);
    const auto watch = events ? engine_watch_devices(rig.ctx, nullptr) : nullptr;
    ASSERT_EQ(rig.ctx.device_events, events);
    rig.board().faults().ignore_reboot = true;
    const std::int64_t start = rig.clock.monotonic_ns() / 1'000'000;
    rig.clock.at_ms(start + 120, [&] { rig.board().enter(sim::BoardState::unplugged); });
    engine_on_reboot(rig.ctx);
    rig.run_operation();
    EXPECT_TRUE(rig.log.has("offline, waited 3"));  // the same count either way
    EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
    EXPECT_EQ(rig.clock.monotonic_ns() / 1'000'000 - start, events ? 120 : 150);
  }
}

// An old Zobrin 3.0 back from its bootloader update 1234 ms into the wait.
TEST(EngineDeviceEvents, TheWaitForTheUpdatedBootloaderEndsAtItsArrival) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "no events");
    Rig rig;
    online_with(rig, 0x1D, 0x0101);
    const auto watch = events ? engine_watch_devices(rig.ctx, nullptr) : nullptr;
    rig.board().faults().never_return = true;
    engine_on_program(rig.ctx);
    while (rig.ctx.state != STATE_UPDATE_WAIT && rig.ctx.state != STATE_IDLE)
      operation_step(rig.ctx);
    ASSERT_EQ(rig.ctx.state, STATE_UPDATE_WAIT);
    const std::int64_t start = rig.clock.monotonic_ns() / 1'000'000;
    rig.clock.at_ms(start + 1234, [&] { rig.board().enter(sim::BoardState::bootloader); });
    while (rig.ctx.state == STATE_UPDATE_WAIT) operation_step(rig.ctx);
    EXPECT_EQ(rig.ctx.state, STATE_PROGRAM);
    // Attempts at 0, 100 ... 1200, and the one that finds it: at 1234, or at 1300.
    EXPECT_EQ(rig.count_prefix("Bootloader update: "), 14);
    EXPECT_EQ(rig.clock.monotonic_ns() / 1'000'000 - start, events ? 1234 : 1300);
    rig.run_operation();
  }
}

// Other devices coming and going every 5 ms neither end the wait early nor shorten it.
TEST(EngineDeviceEvents, UnrelatedChangesLeaveTheWaitAsLongAsItWas) {
  Rig rig;
  online_with(rig, 0x21);
  const auto watch = engine_watch_devices(rig.ctx, nullptr);
  ASSERT_TRUE(rig.ctx.device_events);
  rig.board().faults().ignore_reboot = true;
  const std::int64_t start = rig.clock.monotonic_ns() / 1'000'000;
  std::function<void(std::int64_t)> churn = [&](std::int64_t at) {
    if (at > start + 3000) return;
    rig.clock.at_ms(at, [&, at] {
      if (rig.boards.find("other") != nullptr) {
        rig.boards.remove("other");
      } else {
        rig.boards.add("other", {.model = 0x21});
      }
      churn(at + 5);
    });
  };
  churn(start + 5);
  engine_on_reboot(rig.ctx);
  rig.run_operation();
  EXPECT_TRUE(rig.log.has("offline failed, timeout after 50"));
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_ERROR);
  EXPECT_EQ(rig.clock.monotonic_ns() / 1'000'000 - start, 49 * 50);
}

}  // namespace
}  // namespace zobrin::test
