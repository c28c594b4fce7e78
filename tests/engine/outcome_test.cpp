// The engine's outcome of each operation: what the board got, decided where the operation
// ended, with the reason of a refusal or a failure.
#include <gtest/gtest.h>

#include <functional>

#include "engine_rig.h"

namespace zobrin::test {
namespace {

struct OutcomeCase {
  const char* name;
  std::uint16_t model;
  const char* fixture;  // loaded before the board arrives; empty: a small file of our own
  std::function<void(Rig&)> before;  // faults and answers, once the board is online
  std::function<void(Rig&)> act;
  OutcomeKind kind;
  bool rebooted;
  const char* reason;  // the start of the reason; empty: none
};

TEST(EngineOutcome, EachEndRecordsWhatTheBoardGot) {
  const auto program = [](Rig& r) { engine_on_program(r.ctx); };
  const auto program_auto = [](Rig& r) {
    r.ctx.auto_mode = true;
    engine_on_program(r.ctx);
  };
  const auto none = [](Rig&) {};
  const std::vector<OutcomeCase> cases = {
      {"programmed", 0x21, "", none, program, OutcomeKind::programmed, false, ""},
      {"programmed and rebooted", 0x21, "", none, program_auto, OutcomeKind::programmed, true, ""},
      {"plain reboot", 0x21, "", none, [](Rig& r) { engine_on_reboot(r.ctx); },
       OutcomeKind::rebooted, false, ""},
      {"write fails", 0x21, "", [](Rig& r) { r.board().faults().fail_writes = 1'000'000; }, program,
       OutcomeKind::failed, false, "writing the flash block at 0x000000 failed"},
      {"unplugged at block 2", 0x21, "", [](Rig& r) { r.board().faults().unplug_at_block = 2; },
       program, OutcomeKind::failed, false,
       "writing the flash block at 0x000400 failed: no such device; the board is gone "
       "(unplugged?)"},
      {"reboot after programming ignored", 0x21, "",
       [](Rig& r) { r.board().faults().ignore_reboot = true; }, program_auto, OutcomeKind::failed,
       false, "the program was written, but the board did not leave its bootloader"},
      {"built for another model", 0x21, "firmware/arm/mk66fx1m0.hex", none, program_auto,
       OutcomeKind::refused, false,
       "File Compatibility Error: \"mk66fx1m0.hex\" is compiled for Zobrin 3.6 (MK66FX1M0), "
       "this board is Zobrin 3.2 (MK20DX256)"},
      {"too large, cancelled", 0x20, "firmware/hex/mk66fx1m0_linear.hex",
       [](Rig& r) { r.ui.answers.push_back(MessageAnswer::cancel); }, program, OutcomeKind::refused,
       false, "File Too Large: the file holds data beyond the board's 63488"},
      {"unreadable", 0x21, "", [](Rig& r) { r.load_hex("p.hex", std::string("garbage\r\n")); },
       [](Rig& r) { start_operation(r.ctx, STATE_PROGRAM); }, OutcomeKind::refused, false,
       "the file "},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (*c.fixture) {
      rig.load_fixture(c.fixture);
    } else {
      rig.load_hex("p.hex", {{0, pattern(3000)}});
    }
    rig.add_board(c.model);
    rig.tick();
    ASSERT_TRUE(rig.ctx.device);
    EXPECT_EQ(rig.ctx.outcome.serial, 0u);  // an arrival is no outcome
    c.before(rig);
    c.act(rig);
    rig.run_operation();
    EXPECT_EQ(rig.ctx.state, STATE_IDLE);
    EXPECT_EQ(rig.ctx.outcome.serial, 1u);
    EXPECT_EQ(rig.ctx.outcome.kind, c.kind);
    EXPECT_EQ(rig.ctx.outcome.rebooted, c.rebooted);
    EXPECT_EQ(rig.ctx.outcome.reason.rfind(c.reason, 0), 0u) << rig.ctx.outcome.reason;
    if (!*c.reason) {
      EXPECT_EQ(rig.ctx.outcome.reason, "");
    }
    EXPECT_EQ(rig.count_prefix(std::string("outcome: ") + outcome_word(c.kind)), 1);
  }
}

// A board back in its bootloader at once after its reboot, in automatic mode, is not
// programmed again: that is an outcome of its own, the refusal of the next operation, so a
// client waiting for one hears why. The program's outcome before it stays to be asked for.
TEST(EngineOutcome, RebootTooSoonGuardIsARefusalOfItsOwn) {
  Rig rig;
  rig.load_hex("p.hex", {{0, pattern(300)}});
  rig.add_board(0x21);
  rig.tick();
  rig.ctx.auto_mode = true;
  engine_on_program(rig.ctx);
  rig.run_operation();
  ASSERT_EQ(rig.ctx.outcome.kind, OutcomeKind::programmed);
  rig.board().enter(sim::BoardState::bootloader);
  rig.tick();
  EXPECT_EQ(rig.ctx.outcome.serial, 2u);
  EXPECT_EQ(rig.ctx.outcome.kind, OutcomeKind::refused);
  // It may be another board: the reason does not say it is the same one.
  EXPECT_EQ(rig.ctx.outcome.reason,
            "Auto Mode Disabled: a board arrived in its bootloader less than a second after the "
            "last reboot; automatic mode is off");
  EXPECT_EQ(outcome_after(rig.ctx, 0).serial, 1u);
  EXPECT_EQ(outcome_after(rig.ctx, 0).kind, OutcomeKind::programmed);
  EXPECT_TRUE(outcome_after(rig.ctx, 0).rebooted);
  EXPECT_EQ(outcome_after(rig.ctx, 1).serial, 2u);
  EXPECT_EQ(outcome_after(rig.ctx, 2).serial, 2u);  // none after it yet: the newest
}

// Serials wrap past 0, which no outcome gets; the engine keeps the last kOutcomeHistory, and a
// serial older than all of them is answered with the oldest kept.
TEST(EngineOutcome, OutcomeAfterASerialAcrossTheWrapAndBeyondTheHistory) {
  Rig rig;
  EXPECT_EQ(outcome_after(rig.ctx, 0).kind, OutcomeKind::none);
  rig.ctx.outcome.serial = 0xFFFFFFFEu;
  for (int i = 0; i < 3; ++i) record_outcome(rig.ctx, OutcomeKind::rebooted);
  EXPECT_EQ(rig.ctx.outcome.serial, 2u);
  EXPECT_EQ(outcome_after(rig.ctx, 0xFFFFFFFEu).serial, 0xFFFFFFFFu);
  EXPECT_EQ(outcome_after(rig.ctx, 0xFFFFFFFFu).serial, 1u);
  EXPECT_EQ(outcome_after(rig.ctx, 1).serial, 2u);
  for (std::size_t i = 0; i < kOutcomeHistory; ++i) record_outcome(rig.ctx, OutcomeKind::failed);
  EXPECT_EQ(rig.ctx.recent_outcomes.size(), kOutcomeHistory);
  EXPECT_EQ(outcome_after(rig.ctx, 1).serial, 3u);
  EXPECT_EQ(outcome_after(rig.ctx, 1).kind, OutcomeKind::failed);
}

}  // namespace
}  // namespace zobrin::test
