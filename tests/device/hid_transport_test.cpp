// The HID transport against simulated boards, on the virtual clock.
#include "hid_transport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "sim_hid_host.h"
#include "sim_host.h"

namespace zobrin {
namespace {

// Logged for each failed write attempt that is followed by another. Counting it tells how often
// the transport slept and tried again; the last attempt logs the write failure line instead.
constexpr const char* WAITING = "HID/sim: waiting for device";

// Fixture of one simulated bus and one transport on a virtual clock. The members take references
// to the ones above them and are built in the order they stand, so their order matters. A test
// drives the transport and then reads both ends: the boards' state and counters, and the lines in
// the log.
class Transport : public ::testing::Test {
 protected:
  // A board in its bootloader, with settings applied ("" when none).
  void add(const std::string& name, std::uint16_t model, std::vector<std::string> settings = {},
           int release = -1) {
    sim::BoardSetup setup;
    setup.model = model;
    // With -1 the simulation picks the release itself: the tests below see 0120 for models 0x19 to
    // 0x1C and 0105 for 0x1D to 0x22.
    setup.release = release;
    // A failed ASSERT leaves only this helper, not the test that called it. Both add and set
    // answer with an empty string on success, so a mismatch prints their message.
    ASSERT_EQ(boards.add(name, setup), "");
    if (!settings.empty()) {
      ASSERT_EQ(boards.set(name, settings), "");
    }
  }
  int count_prefix(const std::string& prefix) const {
    int n = 0;
    // A line shorter than the prefix compares unequal and is not counted. Used for lines whose end
    // may vary; log.count takes whole lines.
    for (const std::string& l : log.lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  VirtualClock clock;
  sim::Host boards{clock};
  SimHidHost hid{boards};
  CapturedLog log;
  // Keeps hid_quiet from one search to the next, which is why several tests reset it or check it
  // between steps.
  HidTransport t{hid, clock, log};
};

// Each byte is two decimal digits, and the high byte counts hundreds: 0x0110 gives 1 * 100 + 10 =
// 110. A byte with a digit above 9 counts 0 as a whole, so 0x1A01 gives 0 * 100 + 1 = 1 and 0xFFFF
// gives 0. A null device gives -1, which no release in the table does.
TEST(HidVersion, BcdReleaseNumbers) {
  const struct {
    std::uint16_t release;
    std::int32_t version;
  } cases[] = {{0x0102, 102}, {0x0110, 110},  {0x0120, 120}, {0x01A0, 100},
               {0x1A01, 1},   {0x9999, 9999}, {0xFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(bcd_version(c.release), c.version) << std::hex << c.release;
  EXPECT_EQ(hid_version(nullptr), -1);
}

TEST_F(Transport, FindsEveryModelWithItsTypeAndVersion) {
  for (std::uint16_t model = 0x19; model <= 0x22; ++model) {
    SCOPED_TRACE(model);
    const std::string name = "m" + std::to_string(model);
    add(name, model);
    log.lines.clear();
    // A search logs what it sees only while this is false.
    t.hid_quiet = false;
    std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->board_type, model);
    EXPECT_EQ(hid_version(d.get()), model <= 0x1C ? 120 : 105);
    EXPECT_FALSE(t.hid_quiet);
    char usage_line[64];
    // The usage a bootloader reports is its model number, and that is where board_type comes from.
    std::snprintf(usage_line, sizeof usage_line, "HID/sim:  usage_page:FF9C, usage:%04X", model);
    EXPECT_TRUE(log.has(usage_line));
    EXPECT_TRUE(log.has(model <= 0x1C ? "HID/sim:  vid:16C0 pid:0478 ver:0120"
                                      : "HID/sim:  vid:16C0 pid:0478 ver:0105"));
    // Takes the pointer by reference and leaves it null, so the device cannot be used after
    // closing.
    hid_close(d);
    EXPECT_EQ(d, nullptr);
    // Only one board may be present per round, or the next search could find this one again.
    ASSERT_TRUE(boards.remove(name));
  }
  // An ARM model takes any release; an invalid BCD byte counts 0.
  add("arm", 0x1D, {}, 0x01A0);
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  EXPECT_EQ(hid_version(d.get()), 100);
}

// A board the search must pass over. How many lines it logs shows how far the identity checks
// went: the ids and release come first, and the usage line follows only once the release and the
// output value have been accepted.
struct Refusal {
  const char* what;
  std::uint16_t model;
  std::vector<std::string> settings;
  std::vector<std::string> lines;  // the whole log of one search
};

TEST_F(Transport, RefusesDevicesThatFailAnIdentityCheck) {
  const std::vector<Refusal> cases = {
      // The one open failure told: the user can mend it.
      {"no permission: explained, not taken",
       0x21,
       {"open_refused=1"},
       {"HID/sim: no permission to open sim:b:bl1 (a Zobrin bootloader)",
        "HID/sim:   reason: Permission denied"}},
      {"another usage page: skipped after its usage line",
       0x21,
       {"usage_page=FF00"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0105", "HID/sim:  usage_page:FF00, usage:0021"}},
      {"AVR model with release 0x0100",
       0x19,
       {"release=0100"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0100"}},
      {"AVR model with release 0x0121",
       0x1C,
       {"release=0121"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0121"}},
      {"usage 0x23: logged, not accepted",
       0x23,
       {},
       {"HID/sim:  vid:16C0 pid:0478 ver:0100", "HID/sim:  usage_page:FF9C, usage:0023"}},
      {"Zobrin 2.0 whose output value is not usage 0x2D",
       0x1B,
       {"out_usage=2C"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0120"}},
      {"no output value", 0x21, {"out_values=0"}, {"HID/sim:  vid:16C0 pid:0478 ver:0105"}},
      {"two output values", 0x21, {"out_values=2"}, {"HID/sim:  vid:16C0 pid:0478 ver:0105"}},
      {"no descriptor",
       0x21,
       {"descriptor=missing"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0105", "HID/sim: HidD_GetPreparsedData failed"}},
      {"descriptor without capabilities",
       0x21,
       {"descriptor=nocaps"},
       {"HID/sim:  vid:16C0 pid:0478 ver:0105", "HID/sim: HidP_GetCaps failed"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    add("b", c.model, c.settings);
    log.lines.clear();
    // The previous case's fruitless search left the flag set, and with it this search would log
    // nothing.
    t.hid_quiet = false;
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
    EXPECT_EQ(log.lines, c.lines);
    EXPECT_TRUE(t.hid_quiet);
    ASSERT_TRUE(boards.remove("b"));
  }
}

TEST_F(Transport, SkipsPastARefusedDeviceToTheNextAndListFailureIsReportedOnce) {
  add("wrong", 0x21, {"usage_page=FF00"});
  add("avr", 0x1B, {}, 0x0110);
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->board_type, 0x1Bu);
  EXPECT_EQ(hid_version(d.get()), 110);
  hid_close(d);

  hid.set_enumerate_fails(true);
  log.lines.clear();
  // The successful search above left hid_quiet false, so the first failure is logged and sets it;
  // the other two stay silent.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hid_open_bootloader(t), nullptr);
  EXPECT_EQ(log.lines, std::vector<std::string>{"HID/sim: SetupDiGetClassDevs failed"});
  EXPECT_TRUE(t.hid_quiet);
}

// Polling with nothing to find lists the devices once; the board that then appears is found
// silently; the online check speaks once; after the write the disconnect goes unlogged, and the
// search after it lists everything again.
TEST_F(Transport, QuietFlagOverASequenceOfSearches) {
  add("other", 0x21, {"usage_page=FF00"});
  const std::vector<std::string> listing = {"HID/sim:  vid:16C0 pid:0478 ver:0105",
                                            "HID/sim:  usage_page:FF00, usage:0021"};
  // The first search logs both lines and sets the flag; the four after it add nothing.
  for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(hid_open_bootloader(t), nullptr);
  EXPECT_EQ(log.lines, listing);

  add("b", 0x1D);
  log.lines.clear();
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  EXPECT_TRUE(log.lines.empty());
  // Success clears the flag even though the search itself was silent, so the online check below
  // can speak.
  EXPECT_FALSE(t.hid_quiet);

  // The first check logs its line and the next two are quiet.
  for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(hid_is_online(t, d.get()));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"HID/sim: HidD_GetPreparsedData ok, device still online :-)"});

  std::vector<std::uint8_t> block(1024, 0x5A);
  EXPECT_TRUE(hid_write_block(t, d.get(), 0, block.data()));
  EXPECT_TRUE(t.hid_quiet);
  boards.find("b")->enter(sim::BoardState::unplugged);
  log.lines.clear();
  // The flag set by the write suppresses the disconnect line, and the failed check then clears it,
  // so the next search lists the devices afresh.
  EXPECT_FALSE(hid_is_online(t, d.get()));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(t.hid_quiet);
  hid_close(d);

  EXPECT_EQ(hid_open_bootloader(t), nullptr);
  EXPECT_EQ(log.lines, listing);
  // Gone while not quiet: the disconnect is logged.
  boards.find("b")->enter(sim::BoardState::bootloader);
  // Found while quiet after the listing above; success clears the flag again, so this time the
  // disconnect is logged.
  d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  boards.find("b")->enter(sim::BoardState::unplugged);
  log.lines.clear();
  EXPECT_FALSE(hid_is_online(t, d.get()));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "HID/sim: HidD_GetPreparsedData failed, device assumed disconnected"});
}

// One write per model: where the block goes and how many bytes it has. hid_write_block takes no
// length, so the caller's buffer must be as long as the model's block.
struct Layout {
  std::uint16_t model;
  std::int32_t address;
  std::size_t block;
};

TEST_F(Transport, BlocksLandWhereTheBoardSaysForEveryReportLayout) {
  // Several addresses need more than 16 bits, such as 0x1FB00, and several blocks end on a round
  // boundary: 0x1FC00 + 1024 = 0x20000.
  const Layout cases[] = {{0x19, 0x3D80, 128},  {0x1B, 0x0080, 128},   {0x1A, 0xFB00, 256},
                          {0x1C, 0x1FB00, 256}, {0x1D, 0x1FC00, 1024}, {0x20, 0xF600, 512},
                          {0x22, 0xFFC00, 1024}};
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.model);
    add("b", c.model);
    std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> block(c.block);
    // Counts 1, 2, up to 255, then wraps to 0, so data shifted by a few bytes does not compare
    // equal.
    std::iota(block.begin(), block.end(), std::uint8_t{1});
    ASSERT_TRUE(hid_write_block(t, d.get(), c.address, block.data()));
    const std::vector<std::uint8_t>& flash = boards.find("b")->flash();
    // Must hold before the comparison below, which would otherwise read past the end of the flash.
    ASSERT_GE(flash.size(), c.address + c.block);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin() + c.address));
    EXPECT_EQ(boards.find("b")->counters().refused, 0);

    // The reboot command starts the program; the bootloader interface is gone once the board
    // has left.
    std::vector<std::uint8_t> zeros(c.block, 0);
    // The address alone marks the command; the buffer still has the full block length, as for any
    // other write.
    ASSERT_TRUE(hid_write_block(t, d.get(), 0xFFFFFF, zeros.data()));
    EXPECT_EQ(boards.find("b")->counters().reboots, 1);
    clock.advance_ms(boards.find("b")->timings().leave_ms);
    EXPECT_FALSE(hid_is_online(t, d.get()));
    hid_close(d);
    ASSERT_TRUE(boards.remove("b"));
  }
}

TEST_F(Transport, AvrWriteThatFailsGivesUpAtOnce) {
  add("b", 0x1B);
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  // One injected failure is enough to prove there is no retry: a second attempt would have
  // succeeded.
  ASSERT_EQ(boards.set("b", {"fail_writes=1"}), "");
  log.lines.clear();
  std::vector<std::uint8_t> block(128, 0x11);
  const HidStatus failed = hid_write_block(t, d.get(), 0, block.data());
  ASSERT_FALSE(failed);
  EXPECT_EQ(log.lines, std::vector<std::string>{"HID/sim:   write failure, num = 0"});
  EXPECT_EQ(clock.slept_ms(), 0);
  EXPECT_EQ(boards.find("b")->counters().failed, 1);
  EXPECT_FALSE(t.hid_quiet);
  // The board's own words, kept for the caller.
  EXPECT_EQ(failed.error().kind, HidError::write_failed);
  EXPECT_EQ(failed.error().message, "injected write failure");
  // The next write goes through.
  EXPECT_TRUE(hid_write_block(t, d.get(), 0, block.data()));
}

TEST_F(Transport, ArmWriteThatKeepsFailingGivesUpAfterAboutTwoAndAHalfSeconds) {
  add("b", 0x21);
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  // Far more failures than the attempts that fit in the time budget, so the budget ends the write.
  ASSERT_EQ(boards.set("b", {"fail_writes=100000"}), "");
  log.lines.clear();
  const std::int64_t start = clock.monotonic_ns();
  std::vector<std::uint8_t> block(1024, 0x22);
  EXPECT_FALSE(hid_write_block(t, d.get(), 0, block.data()));
  const std::int64_t elapsed_ms = (clock.monotonic_ns() - start) / 1'000'000;
  EXPECT_GE(elapsed_ms, 2500);
  // With sleeps of 15 ms the budget of 2500 ms is passed at the 167th: 166 * 15 = 2490 is still
  // short, 167 * 15 = 2505 is not.
  EXPECT_LE(elapsed_ms, 2520);
  const int attempts = boards.find("b")->counters().failed;
  // The last attempt gives up without another wait, so 168 attempts make 167 waiting lines.
  EXPECT_EQ(log.count(WAITING), attempts - 1);
  EXPECT_EQ(log.count(WAITING), elapsed_ms / WRITE_RETRY_SLEEP_MS);
  EXPECT_EQ(log.lines.back(), "HID/sim:   write failure, num = 0");
  EXPECT_EQ(count_prefix("HID/sim:   write failure"), 1);
}

// The first block starts the erase; the board refuses writes until it is done, and the
// transport keeps trying.
TEST_F(Transport, ArmFirstWriteWaitsOutTheErase) {
  // With block_ms=0 the erase is the only thing that takes time, which lets the second write be
  // checked for taking none at all.
  add("b", 0x21, {"erase_ms=1200", "block_ms=0"});
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> block(1024, 0x33);
  log.lines.clear();
  const std::int64_t start = clock.monotonic_ns();
  ASSERT_TRUE(hid_write_block(t, d.get(), 0, block.data()));
  const std::int64_t waited_ms = (clock.monotonic_ns() - start) / 1'000'000;
  EXPECT_GE(waited_ms, 1200);
  // The end of the erase is noticed only at the next attempt, so the wait may overrun it by a
  // retry step or so.
  EXPECT_LT(waited_ms, 1200 + 2 * WRITE_RETRY_SLEEP_MS);
  EXPECT_EQ(log.count(WAITING), static_cast<int>(waited_ms / WRITE_RETRY_SLEEP_MS));
  EXPECT_EQ(count_prefix("HID/sim:   write failure"), 0);
  const std::int64_t erased = clock.monotonic_ns();
  ASSERT_TRUE(hid_write_block(t, d.get(), 1024, block.data()));
  EXPECT_EQ(clock.monotonic_ns(), erased);
  EXPECT_EQ(boards.find("b")->counters().blocks, 2);

  // An erase longer than the budget is a failure.
  boards.find("b")->enter(sim::BoardState::running);
  // Leaving the bootloader and entering it again makes the next block a first block, which starts
  // an erase once more.
  boards.find("b")->enter(sim::BoardState::bootloader);
  hid_close(d);
  d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  // Longer than the 2500 ms the transport keeps trying, so the board is still busy at the last
  // attempt.
  ASSERT_EQ(boards.set("b", {"erase_ms=4000"}), "");
  const HidStatus failed = hid_write_block(t, d.get(), 0, block.data());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "busy erasing");  // the last attempt's reason
}

// A wall clock set back during the retries restarts the count instead of going negative, so the
// attempt after it is charged nothing and the write gets one attempt more.
class WallJumpClock : public VirtualClock {
 public:
  void sleep_ms(int ms) override {
    VirtualClock::sleep_ms(ms);
    // The step back comes after the sleep has advanced the clock. Sleeps count from 1, so jump_at
    // = 40 acts after the 40th, and -1 never matches.
    if (++sleeps == jump_at) set_wall_ns(wall_ns() - jump_ns);
  }
  int sleeps = 0;
  int jump_at = -1;
  std::int64_t jump_ns = 0;
};

TEST(TransportClock, WallClockSetBackCostsNothing) {
  // Runs one write that keeps failing on a fresh set of objects and returns its number of waits,
  // or -1 if no board was found. EXPECT is used throughout because ASSERT returns without a value,
  // which a lambda returning int does not allow.
  auto attempts_with = [](int jump_at, std::int64_t jump_ns) {
    WallJumpClock clock;
    clock.jump_at = jump_at;
    clock.jump_ns = jump_ns;
    sim::Host boards(clock);
    SimHidHost hid(boards);
    CapturedLog log;
    HidTransport t(hid, clock, log);
    sim::BoardSetup setup;
    setup.model = 0x1E;
    EXPECT_EQ(boards.add("b", setup), "");
    std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
    EXPECT_TRUE(d);
    if (!d) return -1;
    EXPECT_EQ(boards.set("b", {"fail_writes=100000"}), "");
    std::vector<std::uint8_t> block(1024, 0);
    EXPECT_FALSE(hid_write_block(t, d.get(), 0, block.data()));
    return log.count(WAITING);
  };
  const int steady = attempts_with(-1, 0);
  EXPECT_EQ(steady, 167);  // 2500 ms of budget in 15 ms steps
  // One hour back, in nanoseconds. The 40th sleep goes uncharged, so after 167 waits only 166 * 15
  // = 2490 ms are counted and a 168th is needed. Starting the whole budget over would give about
  // 40 more instead.
  EXPECT_EQ(attempts_with(40, 3'600'000'000'000), steady + 1);
}

TEST_F(Transport, NoDeviceOrNoDataIsAFailure) {
  std::vector<std::uint8_t> block(1024, 0);
  const HidStatus none_open = hid_write_block(t, nullptr, 0, block.data());
  ASSERT_FALSE(none_open);
  EXPECT_EQ(none_open.error().kind, HidError::no_device);
  EXPECT_EQ(none_open.error().message, "no device is open");
  ASSERT_FALSE(hid_is_online(t, nullptr));
  EXPECT_EQ(hid_is_online(t, nullptr).error().kind, HidError::no_device);
  std::unique_ptr<HidDevice> none;
  // Closing an empty pointer is allowed and does nothing harmful, so callers need no check of
  // their own.
  hid_close(none);
  add("b", 0x21);
  std::unique_ptr<HidDevice> d = hid_open_bootloader(t);
  ASSERT_TRUE(d);
  // The missing data is reported before anything reaches the board, as its block counter of 0
  // shows.
  const HidStatus no_data = hid_write_block(t, d.get(), 0, nullptr);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().kind, HidError::no_data);
  EXPECT_EQ(boards.find("b")->counters().blocks, 0);
}

}  // namespace
}  // namespace zobrin
