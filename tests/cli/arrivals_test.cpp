/*
 * Checks which boards Arrivals hands out for programming, given the boards present, the room left,
 * those under way and the time. The time is an argument in nanoseconds, so a second passes without
 * waiting. Looks keeps one Arrivals over several looks: done() records how a board ended, later
 * take() calls must respect it, and the lines told along the way are collected.
 */
#include "arrivals.h"

#include <gtest/gtest.h>

namespace zobrin::cli {
namespace {

constexpr std::int64_t kMs = 1'000'000;

BoardResult ended(Outcome outcome, bool rebooted = false) {
  BoardResult r;
  r.outcome = outcome;
  r.rebooted = rebooted;
  return r;
}

struct Looks {
  Arrivals arrivals;
  std::vector<std::string> told;
  std::vector<std::string> take(const std::vector<std::string>& present, std::int64_t now_ns,
                                int room = 10, const std::string& busy = "") {
    return arrivals.take(
        present, room, [&](const std::string& l) { return l == busy; }, now_ns,
        [&](const std::string& line) { told.push_back(line); });
  }
};

TEST(Arrivals, ABoardRebootedIsNotTakenBackWithinASecondAndOneDoneWaitsUntilItLeaves) {
  Looks looks;
  looks.arrivals.done("a", ended(Outcome::ok, true), 0);
  looks.arrivals.done("b", ended(Outcome::refused), 0);
  looks.arrivals.done("c", ended(Outcome::ok, false), 0);  // --no-reboot: still there

  // 999 ms is still inside the second and 1000 ms, tested at the end, is not. Only "a" was
  // rebooted, so only "a" gets a line.
  EXPECT_EQ(looks.take({"a", "b", "c"}, 999 * kMs), std::vector<std::string>{});
  ASSERT_EQ(looks.told.size(), 1u);
  EXPECT_EQ(looks.told[0],
            "a: back in its bootloader at once after its reboot; not programmed again (its "
            "program may be blank or jump to the bootloader)");
  // Left as a done board: not told again while it stays.
  EXPECT_EQ(looks.take({"a", "b", "c"}, 5000 * kMs), std::vector<std::string>{});
  EXPECT_EQ(looks.told.size(), 1u);

  // Gone, then back: each is taken again, a rebooted one a second after its reboot.
  EXPECT_EQ(looks.take({}, 5000 * kMs), std::vector<std::string>{});
  // The empty look before this one matters: it is how the boards are seen to have left.
  EXPECT_EQ(looks.take({"a", "b", "c"}, 5000 * kMs), (std::vector<std::string>{"a", "b", "c"}));

  Looks later;
  later.arrivals.done("a", ended(Outcome::ok, true), 0);
  EXPECT_EQ(later.take({"a"}, 1000 * kMs), std::vector<std::string>{"a"});
  EXPECT_TRUE(later.told.empty());
}

TEST(Arrivals, TakesNoMoreThanRoomAndNoneUnderWay) {
  Looks looks;
  EXPECT_EQ(looks.take({"a", "b", "c"}, 0, 2), (std::vector<std::string>{"a", "b"}));
  // Being taken is not remembered: "b" comes again because nothing called done(). A busy board
  // uses up no room.
  EXPECT_EQ(looks.take({"a", "b", "c"}, 0, 2, "a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(looks.take({"a"}, 0, 0), std::vector<std::string>{});
}

}  // namespace
}  // namespace zobrin::cli
