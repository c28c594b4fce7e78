// Device watch, automatic mode, the reboot-too-soon guard, command rules and notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_ids.h"
#include "engine_rig.h"
#include "image_kind.h"

namespace zobrin::test {
namespace {

using sim::BoardState;

// 300 bytes from address 0. On a board with 128-byte blocks, as the held-file test below shows,
// that makes three blocks: 0x0000, 0x0080 and 0x0100.
const std::vector<HexRun> kSmallProgram = {{0, pattern(300)}};

// One board model and what its arrival must put in the log. The release reads as hex digits, so
// 0x0105 appears as "version 1.05", while the lines of the first four boards carry no version at
// all.
struct ArrivalCase {
  std::uint16_t model;
  int release;
  int code_size;
  const char* board_line;
};

// Takes each model through arrival, a second tick with no change, and departure. Every case has
// its own Rig, so the online and offline counts start from zero and must both end at 1.
TEST(EngineDeviceWatch, CountsArrivalAndDepartureAndLogsTheBoard) {
  const ArrivalCase cases[] = {
      {0x19, 0x0110, 0x3E00, "Board is: Zobrin 1.0 (AT90USB162)"},
      {0x1A, 0x0120, 0xFC00, "Board is: Zobrin++ 1.0 (AT90USB646)"},
      {0x1B, 0x0120, 0x7E00, "Board is: Zobrin 2.0 (ATMEGA32U4)"},
      {0x1C, 0x0110, 0x1FC00, "Board is: Zobrin++ 2.0 (AT90USB1286)"},
      {0x1D, 0x0105, 0x20000, "Board is: Zobrin 3.0 (MK20DX128), version 1.05"},
      {0x1E, 0x0104, 0x40000, "Board is: Zobrin 3.1 (MK20DX256), version 1.04"},
      {0x1F, 0x0103, 0x80000, "Board is: Zobrin 3.5 (MK64FX512), version 1.03"},
      {0x21, 0x0102, 0x40000, "Board is: Zobrin 3.2 (MK20DX256), version 1.02"},
      {0x20, 0x0103, 0xF800, "Board is: Zobrin LC (MKL26Z64), version 1.03"},
      {0x22, 0x0110, 0x100000, "Board is: Zobrin 3.6 (MK66FX1M0), version 1.10"},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(c.board_line);
    Rig rig;
    rig.load_hex("p.hex", kSmallProgram);
    rig.add_board(c.model, c.release);
    // Taken after load_hex, which reloads the file itself, so the difference below counts just the
    // reload that the arrival causes.
    const int reloads = rig.ui.reloads;
    rig.tick();
    ASSERT_TRUE(rig.ctx.device);
    // The log has the size in decimal: 0x3E00 in the table is looked for as 15872.
    EXPECT_TRUE(rig.log.has("Device came online, code_size = " + std::to_string(c.code_size)));
    EXPECT_TRUE(rig.log.has(c.board_line));
    EXPECT_EQ(rig.ctx.online_count, 1u);
    EXPECT_EQ(rig.ui.reloads, reloads + 1);
    EXPECT_EQ(rig.ui.picture(), IMG_ONLINE);
    EXPECT_TRUE(rig.ui.is_enabled(ID_PROGRAM));
    EXPECT_TRUE(rig.ui.is_enabled(ID_REBOOT));
    EXPECT_EQ(rig.ctx.state, STATE_IDLE);  // auto is off: nothing is programmed
    EXPECT_TRUE(rig.blocks_written().empty());

    // Still there: nothing changes, the board is not counted again.
    rig.tick();
    EXPECT_EQ(rig.ctx.online_count, 1u);

    // The simulated board stays registered and merely changes state; the engine learns of it at
    // the next tick.
    rig.board().enter(BoardState::unplugged);
    rig.tick();
    EXPECT_FALSE(rig.ctx.device);
    EXPECT_TRUE(rig.log.has("Device went offline"));
    EXPECT_EQ(rig.ctx.offline_count, 1u);
    EXPECT_EQ(rig.ui.picture(), IMG_OFFLINE);
    EXPECT_FALSE(rig.ui.is_enabled(ID_PROGRAM));
    EXPECT_FALSE(rig.ui.is_enabled(ID_REBOOT));
  }
}

// The capacity files are judged against outlives the board and the run: the engine keeps it in
// the "code_size" setting, written only when it changes.
TEST(EngineDeviceWatch, TheLastBoardsCodeSizeIsKeptInTheSettings) {
  // With no setting stored and no board seen, the engine falls back to 64512 (0xFC00, the size of
  // model 0x1A above) and stores it at once, which is the single flush.
  Rig rig;
  EXPECT_EQ(engine_effective_code_size(rig.ctx), 64512);
  EXPECT_EQ(rig.settings.ints.at("code_size"), 64512);
  EXPECT_EQ(rig.settings.flushes, 1);
  rig.add_board(0x22);
  rig.tick();
  ASSERT_TRUE(rig.ctx.device);
  // The arrival may already have stored the new size during the tick, so the two calls below are
  // allowed one more flush at most. A second one would mean an unchanged value was written again.
  const int flushes = rig.settings.flushes;
  EXPECT_EQ(engine_effective_code_size(rig.ctx), 0x100000);
  EXPECT_EQ(engine_effective_code_size(rig.ctx), 0x100000);
  EXPECT_EQ(rig.settings.ints.at("code_size"), 0x100000);
  EXPECT_LE(rig.settings.flushes, flushes + 1);
  // With the board gone the answer must stay at 0x100000 and not drop back to 64512.
  rig.board().enter(BoardState::unplugged);
  rig.tick();
  ASSERT_FALSE(rig.ctx.device);
  EXPECT_EQ(engine_effective_code_size(rig.ctx), 0x100000);

  // A new run starts from the setting.
  Rig next;
  // The stored value already equals the one in use, so asking for it must not write the settings
  // again.
  next.settings.ints["code_size"] = 0x100000;
  EXPECT_EQ(engine_effective_code_size(next.ctx), 0x100000);
  EXPECT_EQ(next.settings.flushes, 0);
}

// The watch must leave a running operation alone, even when its board has vanished: no departure
// is counted and no file is reloaded until the engine is idle again.
TEST(EngineDeviceWatch, DoesNothingWhileAnOperationRuns) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  rig.add_board(0x21);
  rig.tick();
  start_operation(rig.ctx, STATE_PROGRAM);
  ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
  rig.board().enter(BoardState::unplugged);
  const int reloads = rig.ui.reloads;
  // Called directly because Rig::tick() would go on to run the operation to its end, and the state
  // under test would be gone.
  engine_on_watch_timer(rig.ctx);
  EXPECT_TRUE(rig.ctx.device);  // not noticed: the operation's writes will find out
  EXPECT_EQ(rig.ctx.offline_count, 0u);
  EXPECT_EQ(rig.ui.reloads, reloads);
}

// Deleting the file counts as a change. The tick logs it and reloads, which leaves the file
// unreadable; no board is needed for this.
TEST(EngineDeviceWatch, FileChangeCheckRunsBeforeTheWatch) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  ASSERT_TRUE(rig.ctx.file.readable);
  std::filesystem::remove(rig.dir / "p.hex");
  rig.tick();
  EXPECT_TRUE(rig.log.has("file changed"));
  EXPECT_FALSE(rig.ctx.file.readable);
}

// A held file (zobrin_cli's) is programmed as it was read: the board's arrival and the start
// checks reload it without reading it again, and a rewrite on disk is not even noticed.
TEST(EngineDeviceWatch, AHeldFileIsNeitherWatchedNorReadAgain) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  // Set after the first load, so the image already read is the one held. The load_hex that follows
  // still rewrites the file on disk and asks for a reload, but the held image must survive both.
  rig.ctx.file.held = true;
  rig.load_hex("p.hex", std::vector<HexRun>{{0, pattern(200, 50)}});
  const int reloads = rig.ui.reloads;
  // Long enough for the watch ticks at 250 and 500 ms, either of which would have logged the
  // change for a file that is not held.
  rig.advance(600);
  EXPECT_FALSE(rig.log.has("file changed"));
  rig.add_board(0x1B);
  rig.tick();
  ASSERT_TRUE(rig.ctx.device);
  engine_on_program(rig.ctx);
  rig.run_operation();
  EXPECT_EQ(rig.ui.reloads, reloads + 2);  // the arrival and the start checks
  // Programming started by hand ends at the download picture; in automatic mode the same run goes
  // on to a reboot and ends at IMG_REBOOT_OK.
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  // Three blocks prove the first file was used: the 200 bytes now on disk would fill just 0x0000
  // and 0x0080. The flash comparison below then checks the contents too.
  EXPECT_EQ(rig.blocks_written(), (std::vector<std::uint32_t>{0x0000, 0x0080, 0x0100}));
  const std::vector<std::uint8_t> first = pattern(300);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), rig.board().flash().begin()));
}

// Automatic mode programs a blank file (the board falls straight back into its bootloader)
// and the board returns after a given time.
struct GuardCase {
  // Becomes the board's blank_ms, the time from the reboot until it is back in its bootloader. 500
  // lies inside the guard's second, 1500 outside it.
  int back_after_ms;
  bool guard_fires;
};

// The guard breaks the loop in which automatic mode would program and reboot a blank board for
// ever. A quick return turns automatic mode off with a notice, while a later one counts as a
// normal arrival and is programmed again.
TEST(EngineRebootTooSoonGuard, FiresOnlyWithinASecondOfTheReboot) {
  for (const GuardCase c : {GuardCase{500, true}, GuardCase{1500, false}}) {
    SCOPED_TRACE(c.back_after_ms);
    Rig rig;
    // No runs give a file with nothing but the end record. It is still readable and still programs
    // one block, as the later count shows.
    rig.load_hex("blank.hex", std::vector<HexRun>{});
    sim::Board& b = rig.add_board(0x21);
    b.timings().blank_ms = c.back_after_ms;
    rig.tick();
    engine_on_auto(rig.ctx);  // programs the waiting board at once, then reboots it
    rig.run_operation();
    ASSERT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
    ASSERT_TRUE(rig.ctx.auto_mode);
    // The log position and the event number after the first run. The checks below start from them,
    // so that the first programming and reboot are not counted again.
    const std::size_t mark = rig.log.lines.size();
    const std::uint64_t seq = b.last_seq();

    // Ticks come every 250 ms, so 300 ms past the return is sure to include one.
    rig.advance(c.back_after_ms + 300);  // the board is back and a tick has seen it
    EXPECT_EQ(rig.ctx.online_count, 2u);
    if (c.guard_fires) {
      ASSERT_TRUE(rig.ctx.device);
      EXPECT_TRUE(rig.log.has("reboot too soon timer still running, oh no!"));
      EXPECT_FALSE(rig.ctx.auto_mode);
      EXPECT_FALSE(rig.ui.auto_shown);
      EXPECT_EQ(rig.ui.open_notices("Auto Mode Disabled"), 1);
      EXPECT_EQ(rig.ui.notices.rbegin()->second.text, auto_disabled_text);
      EXPECT_TRUE(rig.blocks_written(seq).empty());
      EXPECT_EQ(rig.count_prefix("begin operation", mark), 0);
      // The result picture stays until its 1200 ms end, then the board's picture follows.
      EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
      // 800 ms of the picture's 1200 have passed by now, so another 1000 takes the clock beyond
      // its end.
      rig.advance(1000);
      EXPECT_EQ(rig.ui.picture(), IMG_ONLINE);
    } else {
      EXPECT_EQ(rig.count_prefix("reboot too soon", mark), 0);
      EXPECT_EQ(rig.count_prefix("begin operation", mark), 1);
      EXPECT_EQ(rig.blocks_written(seq).size(), 1u);
      EXPECT_EQ(rig.board().counters().reboots, 2);  // programmed and rebooted again
      EXPECT_TRUE(rig.ctx.auto_mode);
      EXPECT_EQ(rig.ui.open_notices("Auto Mode Disabled"), 0);
    }
  }
}

// With automatic mode off the guard has nothing to stop: a quick return is counted as an arrival
// without a message or a notice, and the result picture keeps its full time.
TEST(EngineRebootTooSoonGuard, QuickReturnWithAutoOffOnlyShowsTheBoardLater) {
  Rig rig;
  rig.load_hex("blank.hex", std::vector<HexRun>{});
  sim::Board& b = rig.add_board(0x21);
  b.timings().blank_ms = 500;
  rig.tick();
  engine_on_reboot(rig.ctx);
  rig.run_operation();
  ASSERT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  // The reboot arms the guard even with automatic mode off, so the silence checked below comes
  // from the mode and not from a guard that never started.
  ASSERT_TRUE(rig.ctx.reboot_guard.too_soon(rig.clock.monotonic_ns()));
  const std::size_t pictures = rig.ui.pictures.size();

  rig.advance(800);  // back at 500 ms, seen by a tick while the result picture is on show
  ASSERT_TRUE(rig.ctx.device);
  EXPECT_EQ(rig.ctx.online_count, 2u);
  EXPECT_EQ(rig.ui.pictures.size(), pictures);  // the arrival did not replace the picture
  EXPECT_EQ(rig.count_prefix("reboot too soon"), 0);
  EXPECT_EQ(rig.ui.open_notices("Auto Mode Disabled"), 0);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);

  // 800 + 500 = 1300 ms since the reboot picture appeared.
  rig.advance(500);  // past the 1200 ms of IMG_REBOOT_OK
  EXPECT_EQ(rig.ui.picture(), IMG_ONLINE);
}

// The command merely starts the operation and leaves the state at STATE_PROGRAM; run_operation
// then steps it through programming and the reboot that follows in this mode.
TEST(EngineAutomaticMode, TurningItOnProgramsAWaitingBoardAtOnce) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  rig.add_board(0x21);
  rig.tick();
  engine_on_auto(rig.ctx);
  EXPECT_TRUE(rig.log.has("Auto Button event"));
  EXPECT_TRUE(rig.log.has("Auto mode: enabled"));
  EXPECT_EQ(rig.ctx.state, STATE_PROGRAM);
  EXPECT_TRUE(rig.ui.progress_visible);
  rig.run_operation();
  EXPECT_FALSE(rig.blocks_written().empty());
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
}

// Automatic mode needs a readable file but no board. Without one the command just flips the mode,
// and a second call flips it back.
TEST(EngineAutomaticMode, TurningItOnWithoutABoardOnlyShowsIt) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  ASSERT_TRUE(rig.ui.is_enabled(ID_AUTO));
  ASSERT_FALSE(rig.ui.auto_shown);
  engine_on_auto(rig.ctx);
  EXPECT_TRUE(rig.ctx.auto_mode);
  EXPECT_TRUE(rig.ui.auto_shown);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_EQ(rig.count_prefix("begin operation"), 0);
  engine_on_auto(rig.ctx);
  EXPECT_TRUE(rig.log.has("Auto mode: disabled"));
  EXPECT_FALSE(rig.ui.auto_shown);
}

TEST(EngineAutomaticMode, ABoardArrivingInAutoModeIsProgrammed) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  engine_on_auto(rig.ctx);
  rig.add_board(0x1B);
  // tick() also runs the operation that the arrival starts, so the board is programmed and
  // rebooted when it returns.
  rig.tick();
  EXPECT_EQ(rig.count_prefix("begin operation"), 1);
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  // The file is not blank, so the board stays in its program instead of falling back into the
  // bootloader.
  EXPECT_EQ(rig.board().state(), BoardState::running);
}

// An upgrade-shaped file: 1040 bytes at 0 and 29,184 from 0x1C00 (30,224 in all).
const std::vector<HexRun> kUpgradeShape = {{0, pattern(1040)}, {0x1C00, pattern(0x8E00 - 0x1C00)}};

// The menu item is inserted when an upgrade file meets one of the four boards, is kept but
// disabled when the board leaves, and is removed by the next ordinary file.
TEST(EngineCommandRules, UpdateRebootOnlyForAnUpgradeFileOnTheFourBoards) {
  struct Case {
    std::uint16_t model;
    bool offered;
  };
  for (const Case c : {Case{0x20, true}, Case{0x21, true}, Case{0x1F, true}, Case{0x22, true},
                       Case{0x1D, false}, Case{0x1E, false}, Case{0x1B, false}, Case{0x19, false},
                       Case{0x1A, false}, Case{0x1C, false}}) {
    SCOPED_TRACE(c.model);
    Rig rig;
    rig.add_board(c.model);
    rig.tick();
    rig.load_hex("upgrade.hex", kUpgradeShape);
    // Holds for each model in the list, even 0x19, whose 0x3E00 bytes cannot take a file that ends
    // at 0x8E00. What differs between the boards is therefore the offer, not how the file is
    // recognised.
    ASSERT_TRUE(rig.ctx.file.upgrade_file);
    EXPECT_EQ(rig.ui.update_item, c.offered);
    EXPECT_EQ(rig.ui.is_enabled(ID_UPDATE_REBOOT), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ(rig.ui.update_item_inserts, 1);
    rig.tick();  // a later update keeps the one item
    // Asked for once more by hand: repeated updates must find the item in place and not insert a
    // second one.
    update_command_states(rig.ctx);
    EXPECT_EQ(rig.ui.update_item_inserts, 1);

    // Board gone: the item stays, disabled.
    rig.board().enter(BoardState::unplugged);
    rig.tick();
    EXPECT_TRUE(rig.ui.update_item);
    EXPECT_FALSE(rig.ui.is_enabled(ID_UPDATE_REBOOT));

    // The next file that is not an upgrade takes it away.
    rig.load_hex("p.hex", kSmallProgram);
    EXPECT_FALSE(rig.ui.update_item);
  }
}

// Program needs both a readable file and a board, reboot needs just the board, automatic mode just
// the file, and open is allowed in all four combinations.
TEST(EngineCommandRules, TableForTheIdleStates) {
  struct Case {
    bool readable, online;
    bool program, reboot, automatic;
  };
  for (const Case c :
       {Case{false, false, false, false, false}, Case{false, true, false, true, false},
        Case{true, false, false, false, true}, Case{true, true, true, true, true}}) {
    SCOPED_TRACE(testing::Message() << "readable " << c.readable << " online " << c.online);
    Rig rig;
    if (c.online) {
      rig.add_board(0x21);
      rig.tick();
    }
    if (c.readable) {
      rig.load_hex("p.hex", kSmallProgram);
    } else {
      // A name with no file behind it makes the reload fail, which gives the unreadable state.
      rig.ctx.file.name.file = "missing.hex";
      engine_reload_file(rig.ctx);
    }
    EXPECT_TRUE(rig.ui.is_enabled(ID_OPEN));
    EXPECT_EQ(rig.ui.is_enabled(ID_PROGRAM), c.program);
    EXPECT_EQ(rig.ui.is_enabled(ID_REBOOT), c.reboot);
    EXPECT_EQ(rig.ui.is_enabled(ID_AUTO), c.automatic);
    EXPECT_FALSE(rig.ui.update_item);
  }
}

// Uses an upgrade file on a board that is offered the update reboot, so that all five commands
// exist and were able to be enabled before the operation starts.
TEST(EngineCommandRules, EveryCommandIsDisabledDuringAnOperation) {
  Rig rig;
  rig.add_board(0x22);
  rig.tick();
  rig.load_hex("upgrade.hex", kUpgradeShape);
  ASSERT_TRUE(rig.ui.is_enabled(ID_UPDATE_REBOOT));
  engine_on_program(rig.ctx);
  ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
  // One step is enough to be inside the operation; true means it has more to do.
  ASSERT_TRUE(operation_step(rig.ctx));
  for (int id : {ID_OPEN, ID_PROGRAM, ID_REBOOT, ID_UPDATE_REBOOT, ID_AUTO}) {
    EXPECT_FALSE(rig.ui.is_enabled(id)) << id;
  }
  // Commands that arrive anyway change nothing.
  engine_on_auto(rig.ctx);
  EXPECT_FALSE(rig.ctx.auto_mode);
  const std::size_t lines = rig.log.lines.size();
  // A start while another operation runs is dropped without a log line, and the running state is
  // kept.
  start_operation(rig.ctx, STATE_REBOOT);
  EXPECT_EQ(rig.log.lines.size(), lines);
  EXPECT_EQ(rig.ctx.state, STATE_PROGRAM);
  rig.run_operation();
  EXPECT_TRUE(rig.ui.is_enabled(ID_OPEN));
  EXPECT_TRUE(rig.ui.is_enabled(ID_PROGRAM));
}

// The refusal depends on the engine's state: false while idle, before and after the run, and true
// during it, with exactly one log line that opens with the caller's own words.
TEST(EngineFileChanges, RefusedWhileAnOperationRuns) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  rig.add_board(0x21);
  rig.tick();
  EXPECT_FALSE(engine_refuse_file_change(rig.ctx, "drag and drop"));
  engine_on_program(rig.ctx);
  ASSERT_NE(rig.ctx.state, STATE_IDLE);
  const std::size_t lines = rig.log.lines.size();
  EXPECT_TRUE(engine_refuse_file_change(rig.ctx, "drag and drop"));
  ASSERT_EQ(rig.log.lines.size(), lines + 1);
  EXPECT_TRUE(rig.log.lines.back().starts_with("drag and drop refused, operation in progress"));
  rig.run_operation();
  EXPECT_FALSE(engine_refuse_file_change(rig.ctx, "drag and drop"));
}

TEST(EngineNotices, ClosedWhenTheBoardLeaves) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  rig.add_board(0x21);
  rig.tick();
  const Refused guard{RefusalKind::too_soon, "Auto Mode Disabled", auto_disabled_text, "r"};
  engine_emit(rig.ctx, guard);
  engine_emit(rig.ctx, guard);  // replaces the first
  EXPECT_EQ(rig.ui.open_notices("Auto Mode Disabled"), 1);
  // The fake keeps closed notices in its list, so two were shown in all while one is still open.
  EXPECT_EQ(rig.ui.notices.size(), 2u);
  EXPECT_EQ(rig.ui.restores, 2);
  rig.board().enter(BoardState::unplugged);
  rig.tick();
  EXPECT_EQ(rig.events.count<BoardLeft>(), 1);
  EXPECT_EQ(rig.ui.open_notices("Auto Mode Disabled"), 0);
  // 0 means that the window holds no notice, so it has also forgotten the id of the one it closed.
  EXPECT_EQ(rig.window.auto_disabled_notice(), 0);
}

// Sets up everything that closing has to end: an open board, the timer of the result picture and
// the reboot guard.
TEST(EngineClose, ClosesTheBoardAndStopsTheTimers) {
  Rig rig;
  rig.load_hex("p.hex", kSmallProgram);
  rig.add_board(0x21);
  rig.tick();
  engine_on_reboot(rig.ctx);
  rig.run_operation();
  ASSERT_TRUE(rig.ui.redraw_timer_running());
  // 300 ms is well inside both the 1200 ms of the picture and the guard's second, so neither can
  // have run out by itself before the close.
  rig.advance(300);
  rig.board().enter(BoardState::bootloader);
  rig.tick();
  ASSERT_TRUE(rig.ctx.device);
  engine_close(rig.ctx);
  rig.window.close();
  EXPECT_FALSE(rig.ctx.device);
  EXPECT_FALSE(rig.ui.redraw_timer_running());
  EXPECT_FALSE(rig.ctx.reboot_guard.too_soon(rig.clock.monotonic_ns()));
}

}  // namespace
}  // namespace zobrin::test
