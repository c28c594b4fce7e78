// The programming operation step by step: flash and EEPROM phases, reboots, the built-in
// bootloader upgrades and every failure row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "elf_check.h"
#include "engine_rig.h"
#include "image_kind.h"
#include "upgrade_data.h"

namespace zobrin::test {
namespace {

using sim::BoardState;

// Brings board b online with file p.hex holding runs.
void online_with(Rig& rig, std::uint16_t model, const std::vector<HexRun>& runs, int release = -1) {
  // The file is loaded before the board is added, so the tick that finds the board already has an
  // image to go with it. Tests that want auto mode, an upgrade inhibit or a fault set them after
  // this helper returns.
  rig.load_hex("p.hex", runs);
  rig.add_board(model, release);
  rig.tick();
  // A fatal assertion in a helper returns from the helper only. The calling test goes on, so a
  // board that was not found shows up as further failures there.
  ASSERT_TRUE(rig.ctx.device);
}

// Follows one manual program and one reboot from start to end: what is announced at the start,
// what reaches the flash, the events block by block, the end picture, and then the guard that
// follows a reboot.
TEST(EngineFlash, WritesTheBlocksWithDataAndMatchesTheImage) {
  Rig rig;
  // Blocks 0, 2 and 3 of a 1024-byte-block board; block 1 stays untouched.
  const std::vector<HexRun> runs = {{0, pattern(700)}, {2048 + 100, pattern(1500, 9)}};
  online_with(rig, 0x21, runs);
  // This only starts the operation. The checks up to run_operation look at what the start alone
  // does: the block total is already known, the progress window is already up and the idle loop
  // has been woken, but no step has run yet.
  engine_on_program(rig.ctx);
  EXPECT_TRUE(rig.log.has("Program event"));
  EXPECT_TRUE(rig.log.has("begin operation"));
  ASSERT_EQ(rig.events.count<OperationStarted>(), 1);
  EXPECT_EQ(rig.events.all<OperationStarted>()[0].operation, STATE_PROGRAM);
  EXPECT_EQ(rig.events.all<OperationStarted>()[0].blocks, 3);
  EXPECT_EQ(rig.ui.gauge_range, 3);
  EXPECT_EQ(rig.ui.progress_texts, std::vector<std::string>{"Erasing..."});
  EXPECT_TRUE(rig.ui.progress_visible);
  EXPECT_GE(rig.ui.wakes, 1);
  rig.run_operation();

  // The first run covers bytes 0 to 699 and fits block 0. The second covers 2148 to 3647, so it
  // touches the blocks at 2048 and 3072. Block 1 at 1024 has no data and is skipped.
  EXPECT_EQ(rig.blocks_written(), (std::vector<std::uint32_t>{0, 2048, 3072}));
  EXPECT_TRUE(rig.log.has("flash, block=0, bs=1024, auto=0"));
  EXPECT_TRUE(rig.log.has("flash, block=3, bs=1024, auto=0"));
  const auto& flash = rig.board().flash();
  EXPECT_TRUE(std::equal(runs[0].bytes.begin(), runs[0].bytes.end(), flash.begin()));
  EXPECT_TRUE(std::equal(runs[1].bytes.begin(), runs[1].bytes.end(), flash.begin() + 2148));
  // The first byte after the 700 data bytes: the unused rest of a written block must read as blank
  // flash.
  EXPECT_EQ(flash[700], 0xFF);
  const std::vector<BlockWritten> written = rig.events.all<BlockWritten>();
  ASSERT_EQ(written.size(), 3u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].phase, WritePhase::flash);
    // The block field is the position in flash, so it jumps from 0 to 2, while done counts the
    // written blocks without gaps and ends equal to total.
    EXPECT_EQ(written[i].block, (std::array<int, 3>{0, 2, 3}[i]));
    EXPECT_EQ(written[i].done, static_cast<int>(i) + 1);
    EXPECT_EQ(written[i].total, 3);
  }
  EXPECT_EQ(rig.events.count<FlashWritten>(), 1);
  EXPECT_EQ(rig.ui.gauge_value, 3);
  EXPECT_EQ(rig.ui.progress_texts.back(), "Programming");
  EXPECT_FALSE(rig.ui.progress_visible);

  // Manual mode: the board stays in its bootloader with the download picture for 1.5 s.
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_EQ(rig.board().state(), BoardState::bootloader);
  EXPECT_TRUE(rig.ctx.device);
  ASSERT_EQ(rig.events.count<OperationEnded>(), 1);
  const OperationEnded programmed = rig.events.all<OperationEnded>()[0];
  EXPECT_EQ(programmed.outcome.kind, OutcomeKind::programmed);
  EXPECT_EQ(programmed.picture, IMG_DOWNLOAD_OK);
  EXPECT_EQ(programmed.picture_ms, 1500);
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  EXPECT_EQ(rig.ui.redraw.last_ms, 1500);
  EXPECT_TRUE(rig.log.has("redraw timer set, image 12 to show for 1500 ms"));
  EXPECT_EQ(rig.count_prefix("end operation, total time = "), 1);

  // "Reboot" then sends the reboot request.
  engine_on_reboot(rig.ctx);
  // The reboot is an operation of its own, so it needs its own run of idle steps, and a second
  // OperationEnded follows the one for the programming.
  rig.run_operation();
  EXPECT_TRUE(rig.log.has("Reboot event"));
  EXPECT_TRUE(rig.log.has("sending reboot"));
  // The board stays for its default 120 ms after the request: three checks see it.
  EXPECT_TRUE(rig.log.has("offline, waited 3"));
  // The checks at 0, 50 and 100 ms still see the board; the one at 150 ms finds it gone.
  EXPECT_EQ(rig.board().state(), BoardState::running);
  EXPECT_FALSE(rig.ctx.device);
  EXPECT_EQ(rig.events.all<BoardLeft>().back().during_operation, true);
  EXPECT_EQ(rig.events.all<OperationEnded>().back().outcome.kind, OutcomeKind::rebooted);
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  EXPECT_EQ(rig.ui.redraw.last_ms, 1200);
  // The guard holds for a second from the reboot.
  const auto too_soon = [&] { return rig.ctx.reboot_guard.too_soon(rig.clock.monotonic_ns()); };
  // The end of the guard is exact: after 999 ms it still holds, and at 1000 ms it is over.
  EXPECT_TRUE(too_soon());
  rig.clock.advance_ms(999);
  EXPECT_TRUE(too_soon());
  rig.clock.advance_ms(1);
  EXPECT_FALSE(too_soon());
}

// An image without data still counts as one block. Without that rule the operation would have a
// total of zero and nothing to write before its end.
TEST(EngineFlash, EmptyFileWritesBlockZeroAndEnds) {
  Rig rig;
  online_with(rig, 0x1B, {});
  engine_on_program(rig.ctx);
  EXPECT_EQ(rig.ui.gauge_range, 1);
  rig.run_operation();
  EXPECT_EQ(rig.blocks_written(), std::vector<std::uint32_t>{0});
  // Block 0 of this board is 128 bytes long, and with no data in the image it is written as all
  // 0xFF.
  EXPECT_TRUE(std::all_of(rig.board().flash().begin(), rig.board().flash().begin() + 128,
                          [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
}

// Block 0 is not forced when there is data elsewhere: this image starts in block 5, and blocks 0
// to 4 are left alone.
TEST(EngineFlash, DataFromBlockFiveKeepsErasing) {
  Rig rig;
  online_with(rig, 0x21, {{5 * 1024, pattern(2000)}});
  engine_on_program(rig.ctx);
  rig.run_operation();
  // 2000 bytes from 5120 end at 7119, so they take block 5 (5120 to 6143) and part of block 6
  // (6144 to 7167).
  EXPECT_EQ(rig.blocks_written(), (std::vector<std::uint32_t>{5 * 1024, 6 * 1024}));
  // The whole list is compared, not just its last entry. The text never moves on to "Programming"
  // here, unlike for an image whose first block is block 0.
  EXPECT_EQ(rig.ui.progress_texts, std::vector<std::string>{"Erasing..."});
}

TEST(EngineFlash, InAutoModeRebootsAndLeavesAutoOn) {
  Rig rig;
  online_with(rig, 0x1C, {{0, pattern(600)}});
  // Set directly on the context once the board is online, so that the explicit start below is the
  // one under test.
  rig.ctx.auto_mode = true;
  engine_on_program(rig.ctx);
  rig.run_operation();
  EXPECT_TRUE(rig.log.has("flash, block=0, bs=256, auto=1"));
  EXPECT_TRUE(rig.log.has("sending reboot"));
  EXPECT_EQ(rig.board().state(), BoardState::running);
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  // The log and the recorded pictures are both searched, since the last picture alone would not
  // show whether the download picture appeared briefly before the reboot one.
  EXPECT_EQ(rig.count_prefix("set background IMG_DOWNLOAD_OK"), 0);
  EXPECT_TRUE(std::find(rig.ui.pictures.begin(), rig.ui.pictures.end(), IMG_DOWNLOAD_OK) ==
              rig.ui.pictures.end());
  EXPECT_TRUE(rig.ctx.auto_mode);
}

// The EEPROM path on a small board: the writer program goes into flash first, the board reboots
// into it, comes back to its bootloader, and only then is the real program written in the same
// operation.
TEST(EngineEeprom, WriterImageOnA128ByteBoardIsOneBlockThenTheWriterRuns) {
  Rig rig;
  const std::vector<HexRun> runs = {{0, pattern(500)}};
  online_with(rig, 0x1B, runs);
  // Kept to show at the end that the board's trip into the writer counts neither as a departure
  // nor as an arrival.
  const std::uint32_t online = rig.ctx.online_count, offline = rig.ctx.offline_count;
  engine_on_program(rig.ctx);
  ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
  // As the ELF check would build it: 56 + 10 bytes.
  const std::vector<std::uint8_t> eeprom = pattern(10, 40);
  build_eeprom_writer(rig.ctx.writer, eeprom.data(), 10, bootloader_word_address(0x7E00));
  // 66 bytes fit one 128-byte block, which is why just one "eeprom, block=" line is expected
  // below.
  ASSERT_EQ(rig.ctx.writer.length, 66);
  const std::uint64_t seq = rig.board().last_seq();
  rig.run_operation();

  EXPECT_TRUE(rig.log.has("eeprom, block=0, bs=128"));
  EXPECT_EQ(rig.count_prefix("eeprom, block="), 1);
  EXPECT_TRUE(rig.log.has("rebooting to eeprom writer"));
  EXPECT_EQ(rig.count_prefix("eeprom write finished, waited "), 1);
  EXPECT_NE(std::find(rig.ui.progress_texts.begin(), rig.ui.progress_texts.end(), "EEPROM"),
            rig.ui.progress_texts.end());
  // Told in order: the writer's block, the reboot into it, the wait, then programming again.
  std::vector<EngineState> moves;
  for (const OperationMoved& m : rig.events.all<OperationMoved>()) moves.push_back(m.state);
  EXPECT_EQ(moves,
            (std::vector<EngineState>{STATE_EEPROM_REBOOT, STATE_EEPROM_WAIT, STATE_PROGRAM}));
  ASSERT_FALSE(rig.events.all<BlockWritten>().empty());
  EXPECT_EQ(rig.events.all<BlockWritten>()[0].phase, WritePhase::eeprom_writer);
  EXPECT_EQ(rig.board().counters().eeprom_runs, 1);
  EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), rig.board().eeprom().begin()));
  // One writer block, then the program's four blocks after the bootloader came back.
  EXPECT_EQ(rig.blocks_written(seq), (std::vector<std::uint32_t>{0, 0, 128, 256, 384}));
  EXPECT_TRUE(std::equal(runs[0].bytes.begin(), runs[0].bytes.end(), rig.board().flash().begin()));
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  EXPECT_EQ(rig.ctx.online_count, online);
  EXPECT_EQ(rig.ctx.offline_count, offline);
  // The writer is used up by the operation. A length left above zero would mark a writer as still
  // waiting to be written.
  EXPECT_EQ(rig.ctx.writer.length, 0);
}

// A full EEPROM on every AVR model: the writer takes the chips' write time per changed byte,
// far beyond the base wait on the larger ones, and the program still follows.
TEST(EngineEeprom, FullSizeImageOnEveryAvrModelIsWrittenAndTheProgramFollows) {
  struct Case {
    std::uint16_t model;
    int code_size, eeprom_size, attempts;  // 100 + size * 3.3 ms * 1.25 in 50 ms pauses
  };
  // The attempts follow from the size, rounded up to whole pauses. For 512 bytes: 512 * 3.3 * 1.25
  // = 2112 ms, or 42.24 pauses of 50 ms, so 43 on top of the base 100 makes 143. For 4096 bytes:
  // 16896 ms is 337.92 pauses, so 338 and 438 in all.
  const Case cases[] = {{0x19, 0x3E00, 512, 143},
                        {0x1A, 0xFC00, 2048, 269},
                        {0x1B, 0x7E00, 1024, 185},
                        {0x1C, 0x1FC00, 4096, 438}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Rig rig;
    const std::vector<HexRun> runs = {{0, pattern(700, 3)}};
    online_with(rig, c.model, runs);
    engine_on_program(rig.ctx);
    ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
    const std::vector<std::uint8_t> eeprom = pattern(c.eeprom_size, 90);
    // The writer is built for the model's own code size, since the bootloader address it is given
    // differs from model to model. It is put in place after the start and before the first step.
    build_eeprom_writer(rig.ctx.writer, eeprom.data(), c.eeprom_size,
                        bootloader_word_address(c.code_size));
    rig.run_operation();
    EXPECT_TRUE(rig.log.has("eeprom writer: waiting up to " + std::to_string(c.attempts) +
                            " attempts, 50 ms apart"));
    EXPECT_EQ(rig.count_prefix("eeprom write finished, waited "), 1);
    EXPECT_FALSE(rig.log.has("timeout waiting for eeprom program"));
    EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
    EXPECT_EQ(rig.board().eeprom(), eeprom);
    // A byte that already holds its value needs no write, so the count may fall a little short of
    // the size. For 512 bytes more than 460 must have been written, which shows that the writer
    // really did the slow work the longer wait is for.
    EXPECT_GT(rig.board().counters().eeprom_bytes_written, c.eeprom_size * 9 / 10);
    EXPECT_TRUE(
        std::equal(runs[0].bytes.begin(), runs[0].bytes.end(), rig.board().flash().begin()));
  }
}

// The wait for a leaving board checks it again and again, 50 ms apart, until it is gone, and
// gives up at the fiftieth check.
TEST(EngineReboot, WaitForTheBoardToLeaveLastsAsLongAsTheBoardStays) {
  struct Case {
    int leave_ms;
    const char* line;
    int picture;
  };
  // The checks come at 0, 50, 100 ms and so on, and the number logged is how many still saw the
  // board. With 2450 ms the checks up to 2400 see it, which is 49, and the fiftieth finds it gone.
  // One millisecond more and the fiftieth check at 2450 ms still sees it, which is the timeout.
  const Case cases[] = {
      {0, "offline, waited 0", IMG_REBOOT_OK},
      {50, "offline, waited 1", IMG_REBOOT_OK},
      {120, "offline, waited 3", IMG_REBOOT_OK},
      {2450, "offline, waited 49", IMG_REBOOT_OK},
      {2451, "offline failed, timeout after 50", IMG_REBOOT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leave_ms);
    Rig rig;
    online_with(rig, 0x21, {{0, pattern(100)}});
    // Set before the reboot is requested, because the stay is measured from the request.
    rig.board().timings().leave_ms = c.leave_ms;
    engine_on_reboot(rig.ctx);
    rig.run_operation();
    EXPECT_TRUE(rig.log.has(c.line));
    EXPECT_EQ(rig.ui.picture(), c.picture);
    // The engine drops the device when it has seen it leave. After a timeout the board is still
    // there, so the device is kept.
    EXPECT_EQ(static_cast<bool>(rig.ctx.device), c.picture == IMG_REBOOT_ERROR);
    // The request reached the board once in each case. In the timeout row it was obeyed too, only
    // too late, and it is not sent again.
    EXPECT_EQ(rig.board().counters().reboots, 1);
  }
}

TEST(EngineReboot, BoardIgnoringTheRequestIsARebootError) {
  Rig rig;
  online_with(rig, 0x21, {{0, pattern(100)}});
  rig.board().faults().ignore_reboot = true;
  rig.ctx.auto_mode = true;
  // The starting value of the slept time, so that the check at the end measures this operation
  // alone.
  const std::int64_t slept = rig.clock.slept_ms();
  engine_on_reboot(rig.ctx);
  rig.run_operation();
  EXPECT_TRUE(rig.log.has("offline failed, timeout after 50"));
  EXPECT_TRUE(rig.log.has("reboot error"));
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_ERROR);
  EXPECT_EQ(rig.ui.redraw.last_ms, 4000);
  // The failure turns auto mode off, while a successful run leaves it as it was.
  EXPECT_FALSE(rig.ctx.auto_mode);
  EXPECT_TRUE(rig.ctx.device);
  // Fifty checks have 49 pauses between them: there is no pause after the last check, so the wait
  // costs 2450 ms and not 2500.
  EXPECT_EQ(rig.clock.slept_ms() - slept, 49 * 50);
  // The guard runs from a reboot that happened. The board never left, so a new start is not held
  // back.
  EXPECT_FALSE(rig.ctx.reboot_guard.too_soon(rig.clock.monotonic_ns()));
}

TEST(EngineReboot, FailedWriteWhoseBoardLeavesAnywayIsASuccess) {
  Rig rig;
  online_with(rig, 0x21, {{0, pattern(100)}});
  engine_on_reboot(rig.ctx);
  // Comes after the start and before the first step, so the operation begins with a board present
  // and meets its absence only when it sends the request.
  rig.board().enter(BoardState::running);  // it goes before the request reaches it
  rig.run_operation();
  EXPECT_EQ(rig.board().counters().reboots, 0);  // the request itself never arrived
  // The result is judged by whether the board is gone, not by whether the write of the request
  // succeeded.
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  EXPECT_FALSE(rig.ctx.device);
  EXPECT_TRUE(rig.ctx.reboot_guard.too_soon(rig.clock.monotonic_ns()));
}

// An upgrade inside a normal program start: the upgrade blocks are written, the board updates
// itself and returns with the new version, and the same operation then writes the user's file.
TEST(EngineUpgrade, OldZobrin30GetsThe102UpgradeBeforeItsFirmware) {
  Rig rig;
  const std::vector<HexRun> runs = {{0, pattern(3000)}};
  online_with(rig, 0x1D, runs, 0x0101);
  rig.ctx.auto_mode = true;
  engine_on_program(rig.ctx);
  const std::uint64_t seq = rig.board().last_seq();
  rig.run_operation();

  EXPECT_TRUE(rig.log.has("Bootloader upgrade: 1.01 -> 1.02"));
  // One update for the whole operation: after the board returns as 1.02 the programming goes on
  // without starting another upgrade.
  EXPECT_EQ(rig.board().counters().updates, 1);
  EXPECT_EQ(rig.board().release(), 0x0102);
  EXPECT_TRUE(rig.log.has("Board is: Zobrin 3.0 (MK20DX128), version 1.02"));
  EXPECT_EQ(rig.count_prefix("Bootloader update finished, "), 1);
  std::vector<std::uint32_t> expected = {0, 1024};
  for (std::uint32_t n = 7; n <= 23; ++n) expected.push_back(n * 1024);
  for (std::uint32_t n = 0; n <= 2; ++n) expected.push_back(n * 1024);  // then the program
  // Blocks 0 and 1 hold the upgrade's first piece and blocks 7 to 23 its second, 2 + 17 = 19 in
  // all. The 3000 program bytes then need three blocks, so blocks 0 and 1 are written twice, and
  // the program must come last.
  EXPECT_EQ(rig.blocks_written(seq), expected);
  EXPECT_TRUE(std::equal(runs[0].bytes.begin(), runs[0].bytes.end(), rig.board().flash().begin()));
  EXPECT_EQ(rig.ctx.upgrade_inhibit, 0);
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  // The engine counts versions in decimal, 102 for 1.02, while the board reports the same release
  // as 0x0102. Comparing the two forms directly would be wrong.
  EXPECT_EQ(rig.ctx.upgrade_target_version, 102);

  // Told as it happened: the upgrade, its 19 blocks, the wait, the new version, then the
  // program's 3 blocks counted from the start again.
  ASSERT_EQ(rig.events.count<UpgradeBegun>(), 1);
  EXPECT_EQ(rig.events.all<UpgradeBegun>()[0].from_version, 101);
  EXPECT_EQ(rig.events.all<UpgradeBegun>()[0].to_version, 102);
  ASSERT_EQ(rig.events.count<Upgraded>(), 1);
  EXPECT_EQ(rig.events.all<Upgraded>()[0].version, 102);
  // This is the number of program blocks still to come, not of the upgrade blocks already written:
  // the progress starts again with a new total.
  EXPECT_EQ(rig.events.all<Upgraded>()[0].blocks, 3);
  EXPECT_GE(rig.events.count<UpdateWaiting>(), 1);
  std::vector<WritePhase> phases;
  std::vector<int> flash_done;
  for (const BlockWritten& b : rig.events.all<BlockWritten>()) {
    phases.push_back(b.phase);
    // Upgrade blocks are left out here, so the list shows that done restarts at 1 for the program
    // instead of going on from 19.
    if (b.phase == WritePhase::flash) flash_done.push_back(b.done);
  }
  std::vector<WritePhase> expected_phases(19, WritePhase::bootloader_upgrade);
  expected_phases.insert(expected_phases.end(), 3, WritePhase::flash);
  EXPECT_EQ(phases, expected_phases);
  EXPECT_EQ(flash_done, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rig.events.all<OperationEnded>().back().outcome.kind, OutcomeKind::programmed);
  // In auto mode the closing reboot belongs to the same operation: the kind stays programmed, and
  // the flag tells that the board was also restarted.
  EXPECT_TRUE(rig.events.all<OperationEnded>().back().outcome.rebooted);
}

// Every ARM model at 1.01: only the models an upgrade is made for get it, and the board takes it;
// the others are programmed as they are.
TEST(EngineUpgrade, OnlyTheModelsAnUpgradeIsForReceiveIt) {
  // Each pair is a model and the release it must have afterwards. A second value of 0x0101 means
  // that no upgrade is made for that model.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0x1D, 0x0102}, {0x1E, 0x0101},
                                                           {0x1F, 0x0103}, {0x20, 0x0101},
                                                           {0x21, 0x0101}, {0x22, 0x0103}};
  for (const auto& [model, release] : cases) {
    SCOPED_TRACE(model);
    Rig rig;
    online_with(rig, model, {{0, pattern(300)}}, 0x0101);
    engine_on_program(rig.ctx);
    rig.run_operation();
    EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
    // The expected count is derived from the table: a release that stays at 0x0101 allows no
    // upgrade line, a changed one needs exactly one.
    EXPECT_EQ(rig.count_prefix("Bootloader upgrade: "), release == 0x0101 ? 0 : 1);
    EXPECT_EQ(rig.board().release(), release);
    EXPECT_EQ(rig.ctx.upgrade_inhibit, 0);
    // The simulated board keeps its own record, so an image meant for another model is noticed
    // even if the engine's log looks right. The detail is printed on failure.
    for (const sim::Event& e : rig.board().events()) EXPECT_NE(e.kind, "wrong_upgrade") << e.detail;
  }
}

TEST(EngineUpgrade, UpgradeBlocksCarryTheEmbeddedImage) {
  Rig rig;
  online_with(rig, 0x22, {{0, pattern(10)}}, 0x0102);
  engine_on_program(rig.ctx);
  // Up to the update request, the board's flash receives the two pieces.
  while (rig.ctx.state != STATE_UPDATE_REBOOT) ASSERT_TRUE(operation_step(rig.ctx));
  EXPECT_TRUE(rig.log.has("Bootloader upgrade: 1.02 -> 1.03"));
  const auto& flash = rig.board().flash();
  // The comparison has to come before the rest of the operation, because the user's program then
  // overwrites the start of the flash.
  EXPECT_TRUE(std::equal(upgrade_103_a, upgrade_103_a + kUpgradePieceALength, flash.begin()));
  EXPECT_TRUE(
      std::equal(upgrade_103_b, upgrade_103_b + kUpgrade103BLength, flash.begin() + 0x1C00));
  // The second piece starts at 0x1C00, which is 7 * 1024, hence block 7. Blocks 7 to 37 are 31,
  // and the two of the first piece make 33.
  EXPECT_EQ(rig.blocks_written().size(), 2u + 31u);  // blocks 0, 1 and 7 to 37
  rig.run_operation();
  EXPECT_EQ(rig.board().release(), 0x0103);
}

TEST(EngineUpgrade, InhibitedUpgradeProgramsDirectlyAndEachRebootCountsDown) {
  Rig rig;
  online_with(rig, 0x1D, {{0, pattern(100)}}, 0x0101);
  // Any value above zero blocks the upgrade. The three passes start with 3, 2 and 1, and each
  // still programs directly.
  rig.ctx.upgrade_inhibit = 3;
  for (int expected = 2; expected >= 0; --expected) {
    SCOPED_TRACE(expected);
    engine_on_program(rig.ctx);
    rig.run_operation();
    EXPECT_EQ(rig.count_prefix("Bootloader upgrade"), 0);
    // The programming is manual and ends in the bootloader, so it does not touch the count. This
    // reboot is what takes one off.
    engine_on_reboot(rig.ctx);
    rig.run_operation();
    EXPECT_EQ(rig.ctx.upgrade_inhibit, expected);
    // Gets past the one-second guard after the reboot before the board shows up in its bootloader
    // again.
    rig.advance(1100);
    rig.board().enter(BoardState::bootloader);
    rig.tick();
  }
  EXPECT_EQ(rig.board().counters().updates, 0);
  // Counted down to 0: the next program start upgrades.
  engine_on_program(rig.ctx);
  rig.run_operation();
  EXPECT_EQ(rig.count_prefix("Bootloader upgrade: 1.01 -> 1.02"), 1);
}

TEST(EngineUpgrade, UnchangedVersionInhibitsUpgradesFor100Reboots) {
  Rig rig;
  online_with(rig, 0x1F, {{0, pattern(2000)}}, 0x0101);
  // The board goes through the update but returns with its old version, so without the inhibit the
  // next start would try the same upgrade again.
  rig.board().faults().update_keeps_version = true;
  engine_on_program(rig.ctx);
  rig.run_operation();
  EXPECT_EQ(rig.board().counters().updates, 1);
  EXPECT_TRUE(rig.log.has("Board is: Zobrin 3.5 (MK64FX512), version 1.01"));
  EXPECT_EQ(rig.ctx.upgrade_inhibit, 100);
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);              // programmed normally after the update
  // The upgrade logs its blocks with the same prefix as the program, so both are in this count: 33
  // for the upgrade, then two blocks for 2000 bytes.
  EXPECT_EQ(rig.count_prefix("flash, block="), 2 + 31 + 2);  // upgrade, then the program
  engine_on_program(rig.ctx);
  rig.run_operation();
  // The log is kept across both operations, so the single line is the one from the first start.
  // The second start found the count at 100 and went straight to programming.
  EXPECT_EQ(rig.count_prefix("Bootloader upgrade"), 1);
}

TEST(EngineUpgrade, UpdateRebootCommandPathLeavesTheProgressHidden) {
  Rig rig;
  // Two runs laid out like the pieces of an upgrade: a short one at 0 and a long one from 0x1C00
  // up to 0x8E00, with a gap between them. Loading the file is what sets upgrade_file, the
  // condition for this command path.
  online_with(rig, 0x22, {{0, pattern(1040)}, {0x1C00, pattern(0x8E00 - 0x1C00)}});
  ASSERT_TRUE(rig.ctx.file.upgrade_file);
  engine_on_update_reboot(rig.ctx);
  EXPECT_TRUE(rig.log.has("Update Reboot event"));
  rig.run_operation();
  EXPECT_EQ(rig.board().counters().updates, 1);  // no recognised upgrade: it restarts
  EXPECT_FALSE(rig.ui.progress_visible);
  // The wait for the bootloader logs a line per attempt, so more than one shows that the board was
  // away for a while and the progress code really ran with the window hidden.
  EXPECT_GT(rig.count_prefix("Bootloader update: "), 1);
  EXPECT_EQ(rig.ui.gauge_out_of_range, 0);  // the toolkit's gauge refuses such values
  EXPECT_EQ(rig.count_prefix("Bootloader update finished"), 1);
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);  // then the file is programmed
}

TEST(EngineUpgrade, UpdateRebootPathWritesNoWriterLeftByAnEarlierFailure) {
  Rig rig;
  online_with(rig, 0x22, {{0, pattern(1040)}, {0x1C00, pattern(0x8E00 - 0x1C00)}});
  // What a failed EEPROM-writer block write of an earlier AVR operation leaves behind.
  const std::vector<std::uint8_t> eeprom = pattern(10);
  build_eeprom_writer(rig.ctx.writer, eeprom.data(), 10, bootloader_word_address(0x7E00));
  const std::uint64_t seq = rig.board().last_seq();
  engine_on_update_reboot(rig.ctx);
  rig.run_operation();
  // A leftover writer must not be taken for this operation's own. If it were, its blocks would be
  // written and the board sent into an EEPROM writer instead of its update.
  EXPECT_EQ(rig.count_prefix("eeprom, block="), 0);
  EXPECT_EQ(rig.count_prefix("rebooting to eeprom writer"), 0);
  EXPECT_EQ(rig.board().counters().updates, 1);
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  const std::vector<std::uint32_t> written = rig.blocks_written(seq);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), 0u);
  // The temporary vector lives until the end of the full expression, so its iterator is valid
  // throughout the comparison.
  EXPECT_TRUE(std::equal(rig.board().flash().begin(), rig.board().flash().begin() + 1040,
                         pattern(1040).begin()));
}

// A second board of the same model arrives while the first is away running its EEPROM writer or
// updating its bootloader (a production line): the wait takes the first board back by its place,
// the second is left untouched for the next operation, and the outcome is the first's.
TEST(EngineReturningBoard, ANeighbourArrivingMeanwhileIsLeftAlone) {
  struct Case {
    const char* name;
    std::uint16_t model;
    int release;
    bool eeprom;
    EngineState leaving;  // the step that sends the board away
  };
  const Case cases[] = {{"eeprom writer", 0x1B, -1, true, STATE_EEPROM_REBOOT},
                        {"bootloader update", 0x1D, 0x0101, false, STATE_UPDATE_REBOOT}};
  for (const Case& c : cases) {
    for (const bool events : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (events ? ", events" : ", no events"));
      Rig rig;
      const std::vector<HexRun> runs = {{0, pattern(700, 5)}};
      online_with(rig, c.model, runs, c.release);
      // With the subscription the watch also runs at the moment the neighbour appears, in the
      // middle of the wait. The result must be the same with and without it.
      if (events) rig.watch_devices();
      rig.ctx.auto_mode = true;
      engine_on_program(rig.ctx);
      ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
      // A full EEPROM keeps the writer busy for seconds.
      const std::vector<std::uint8_t> eeprom = pattern(1024, 70);
      if (c.eeprom)
        build_eeprom_writer(rig.ctx.writer, eeprom.data(), 1024, bootloader_word_address(0x7E00));
      while (rig.ctx.state != c.leaving && rig.ctx.state != STATE_IDLE) operation_step(rig.ctx);
      // The stepping loop also stops at STATE_IDLE, so an operation that fails early ends up here
      // as a failed assertion instead of looping forever.
      ASSERT_EQ(rig.ctx.state, c.leaving);

      sim::BoardSetup setup;
      setup.model = c.model;
      setup.release = c.release;
      // Starts as the value that the later check rejects, so the test also fails if the scheduled
      // arrival never runs.
      sim::BoardState first_then = sim::BoardState::bootloader;
      // Runs on the virtual clock one second from now, while run_operation is waiting. It notes
      // where the first board is at that moment, then adds the neighbour, already in its
      // bootloader and of the same model and release, so these cannot tell the two apart.
      rig.clock.at_ms(rig.ui.now_ms() + 1000, [&] {
        first_then = rig.board().state();
        ASSERT_EQ(rig.boards.add("neighbour", setup), "");
      });
      rig.run_operation();
      ASSERT_NE(rig.boards.find("neighbour"), nullptr);
      ASSERT_NE(first_then, sim::BoardState::bootloader);  // it arrived while the first was away
      // The board's place is its location, "b" here. The wait is tied to it and not to the model.
      EXPECT_TRUE(rig.log.has("waiting for the board at b"));

      const sim::Board& neighbour = *rig.boards.find("neighbour");
      EXPECT_EQ(neighbour.counters().blocks, 0);
      EXPECT_EQ(neighbour.state(), sim::BoardState::bootloader);
      EXPECT_EQ(neighbour.counters().reboots, 0);
      EXPECT_EQ(neighbour.counters().updates, 0);
      EXPECT_TRUE(
          std::equal(runs[0].bytes.begin(), runs[0].bytes.end(), rig.board().flash().begin()));
      if (c.eeprom) {
        EXPECT_EQ(rig.board().eeprom(), eeprom);
      } else {
        EXPECT_EQ(rig.board().release(), 0x0102);
      }
      EXPECT_EQ(rig.board().state(), sim::BoardState::running);
      EXPECT_EQ(rig.ctx.outcome.kind, OutcomeKind::programmed);
      EXPECT_TRUE(rig.ctx.outcome.rebooted);
      EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);

      // The next look finds the neighbour, as for any arrival.
      rig.ctx.auto_mode = false;
      const std::uint32_t online = rig.ctx.online_count;
      rig.tick();
      // The fallback text keeps the check from reading through a null device and makes a missing
      // board readable in the failure message.
      EXPECT_EQ(rig.ctx.device ? rig.ctx.device->location : "none", "neighbour");
      // Exactly one new arrival: the neighbour was not counted during the operation, and the
      // return of the first board was not counted either.
      EXPECT_EQ(rig.ctx.online_count, online + 1);
    }
  }
}

// Every failure row: where it happens, what the end looks like.
struct FailureCase {
  const char* name;
  std::uint16_t model;
  int release;
  // When true, a small EEPROM writer is put in place after the start, so that the fault strikes on
  // the EEPROM path.
  bool eeprom;
  // Applied to the board once it is online, so finding the board is not affected by the fault.
  std::function<void(sim::Board&)> fault;
  const char* log_line;
  int picture;
  // Plain write failures leave the count as it was. An ignored reboot still takes one off, 7 to 6,
  // but the reboot into the EEPROM writer does not. Failed upgrades set a new count by the stage
  // they reached: 60 for a write error, 40 for an ignored update request, 25 for a bootloader that
  // does not return. Their rows start at 0, because a higher count would prevent the upgrade
  // altogether.
  int inhibit_before, inhibit_after;
};

TEST(EngineFailures, EachRowEndsAsSpecified) {
  // The rows on 0x21 and 0x1D refuse a million writes, so that no number of retries gets through.
  // One refused write is enough for the 0x1B row.
  const std::vector<FailureCase> cases = {
      {"flash write", 0x21, -1, false, [](sim::Board& b) { b.faults().fail_writes = 1'000'000; },
       "program: write error", IMG_DOWNLOAD_ERROR, 7, 7},
      {"eeprom write", 0x1B, -1, true, [](sim::Board& b) { b.faults().fail_writes = 1; },
       "program: write error", IMG_DOWNLOAD_ERROR, 7, 7},
      {"reboot ignored", 0x21, -1, false, [](sim::Board& b) { b.faults().ignore_reboot = true; },
       "reboot error", IMG_REBOOT_ERROR, 7, 6},
      {"eeprom reboot ignored", 0x1B, -1, true,
       [](sim::Board& b) { b.faults().ignore_reboot = true; }, "reboot error", IMG_REBOOT_ERROR, 7,
       7},
      {"eeprom writer never returns", 0x1B, -1, true,
       [](sim::Board& b) { b.faults().never_return = true; }, "timeout waiting for eeprom program",
       IMG_DOWNLOAD_ERROR, 7, 7},
      {"upgrade write", 0x1D, 0x0101, false,
       [](sim::Board& b) { b.faults().fail_writes = 1'000'000; }, "program: write error",
       IMG_DOWNLOAD_ERROR, 0, 60},
      {"update request ignored", 0x1D, 0x0101, false,
       [](sim::Board& b) { b.faults().ignore_reboot = true; }, "reboot error", IMG_DOWNLOAD_ERROR,
       0, 40},
      {"bootloader never returns", 0x1D, 0x0101, false,
       [](sim::Board& b) { b.faults().never_return = true; }, "timeout waiting for bootloader",
       IMG_DOWNLOAD_ERROR, 0, 25},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    online_with(rig, c.model, {{0, pattern(300)}}, c.release);
    rig.ctx.upgrade_inhibit = c.inhibit_before;
    // The "reboot ignored" row depends on this: in manual mode the operation would end well in the
    // bootloader and never send the request. It also lets the test see that a failure turns auto
    // mode off.
    rig.ctx.auto_mode = true;
    c.fault(rig.board());
    start_operation(rig.ctx, STATE_PROGRAM);
    ASSERT_EQ(rig.ctx.state, STATE_PROGRAM);
    if (c.eeprom) {
      const std::vector<std::uint8_t> eeprom = pattern(10);
      build_eeprom_writer(rig.ctx.writer, eeprom.data(), 10, bootloader_word_address(0x7E00));
    }
    rig.run_operation();
    EXPECT_EQ(rig.ctx.state, STATE_IDLE);
    EXPECT_TRUE(rig.log.has(c.log_line));
    EXPECT_FALSE(rig.ctx.auto_mode);
    ASSERT_EQ(rig.events.count<OperationEnded>(), 1);
    const OperationEnded ended = rig.events.all<OperationEnded>()[0];
    EXPECT_EQ(ended.outcome.kind, OutcomeKind::failed);
    EXPECT_EQ(ended.outcome.reason, rig.ctx.outcome.reason);
    EXPECT_EQ(ended.picture, c.picture);
    EXPECT_EQ(ended.picture_ms, 4000);
    EXPECT_FALSE(rig.ui.progress_visible);
    EXPECT_EQ(rig.ui.picture(), c.picture);
    EXPECT_EQ(rig.ui.redraw.last_ms, 4000);
    EXPECT_EQ(rig.ctx.upgrade_inhibit, c.inhibit_after);
    // A failure must give the commands back as a success does, or the user could not open another
    // file.
    EXPECT_TRUE(rig.ui.is_enabled(ID_OPEN));
  }
}

// The two waits for a returning bootloader: their attempts, their pauses and the update's
// progress lines.
TEST(EngineFailures, WaitsForTheBootloaderGiveUpAfterTheirAttempts) {
  {
    SCOPED_TRACE("update");
    Rig rig;
    online_with(rig, 0x1D, {{0, pattern(300)}}, 0x0101);
    rig.board().faults().never_return = true;
    engine_on_program(rig.ctx);
    while (rig.ctx.state != STATE_UPDATE_WAIT && rig.ctx.state != STATE_IDLE)
      operation_step(rig.ctx);
    ASSERT_EQ(rig.ctx.state, STATE_UPDATE_WAIT);
    // Taken once the wait state is reached, so the sleeps of the earlier steps, such as waiting
    // for the board to leave, are not counted.
    const std::int64_t slept = rig.clock.slept_ms();
    rig.run_operation();
    EXPECT_EQ(rig.count_prefix("Bootloader update: "), 300);
    EXPECT_TRUE(rig.log.has("Bootloader update: 0% of estimated 8 seconds"));
    EXPECT_TRUE(rig.log.has("Bootloader update: 374% of estimated 8 seconds"));  // 299 / 80
    // 300 attempts have 299 pauses of 100 ms between them.
    EXPECT_EQ(rig.clock.slept_ms() - slept, 299 * 100);
    // The estimate of 8 seconds is 80 pauses of 100 ms. The logged percentage runs on past 100,
    // but the gauge stops at 80 so that it stays within its range.
    EXPECT_EQ(rig.ui.gauge_value, 80);
    EXPECT_TRUE(rig.log.has("timeout waiting for bootloader"));
  }
  {
    SCOPED_TRACE("eeprom writer");
    Rig rig;
    online_with(rig, 0x1B, {{0, pattern(300)}});
    rig.board().faults().never_return = true;
    engine_on_program(rig.ctx);
    const std::vector<std::uint8_t> eeprom = pattern(10);
    build_eeprom_writer(rig.ctx.writer, eeprom.data(), 10, bootloader_word_address(0x7E00));
    while (rig.ctx.state != STATE_EEPROM_REBOOT && rig.ctx.state != STATE_IDLE)
      operation_step(rig.ctx);
    ASSERT_EQ(rig.ctx.state, STATE_EEPROM_REBOOT);
    rig.clock.advance_ms(5);  // the writer block is stored: the reboot request does not wait
    rig.board().timings().leave_ms = 0;  // and the board leaves on it: only the wait is slept
    const std::int64_t slept = rig.clock.slept_ms();
    rig.run_operation();
    EXPECT_TRUE(rig.log.has("offline, waited 0"));
    // 100 attempts, and one more for the writer's ten bytes.
    EXPECT_TRUE(rig.log.has("eeprom writer: waiting up to 101 attempts, 50 ms apart"));
    // 101 attempts have 100 pauses between them. The ten bytes add 41.25 ms, which rounds up to
    // one extra pause of 50 ms.
    EXPECT_EQ(rig.clock.slept_ms() - slept, 100 * 50);
    EXPECT_TRUE(rig.log.has("timeout waiting for eeprom program"));
  }
}

TEST(EngineFailures, WriteErrorKeepsAnAnsweringBoardAndForgetsAGoneOne) {
  for (bool unplug : {false, true}) {
    SCOPED_TRACE(unplug);
    Rig rig;
    online_with(rig, 0x1B, {{0, pattern(1000)}});
    if (unplug) rig.board().faults().unplug_at_block = 3;
    engine_on_program(rig.ctx);
    if (!unplug) {
      // Lets the first step succeed, so that the refused write falls in the middle of the program,
      // as it does in the unplugged case.
      ASSERT_TRUE(operation_step(rig.ctx));
      rig.board().faults().fail_writes = 1;
    }
    rig.run_operation();
    EXPECT_TRUE(rig.log.has("program: write error"));
    // After a write error the engine keeps the device if the board still answers and drops it if
    // it does not.
    EXPECT_EQ(static_cast<bool>(rig.ctx.device), !unplug);
    EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_ERROR);
    // The watch finds the board again when it returns; the departure was not counted.
    if (unplug) {
      rig.board().enter(BoardState::bootloader);
      rig.tick();
      // One for the first arrival and one for the return. The offline count stays at 0 because the
      // board was lost inside an operation, not noticed by the watch.
      EXPECT_EQ(rig.ctx.online_count, 2u);
      EXPECT_EQ(rig.ctx.offline_count, 0u);
    }
  }
}

// A write the board refuses is explained in the board's own words: on the line after the write
// error, and in the outcome's reason.
TEST(EngineFailures, WriteErrorCarriesTheBoardsReason) {
  struct {
    const char* name;
    std::uint16_t model;
    int release;
    bool eeprom;
    // A setting in the simulated host's text form, name=value. Blocks are counted from 1:
    // unplug_at_block=2 fails at the second block, address 0x000400 on this board with 1024-byte
    // blocks.
    const char* fault;
    const char* cause;   // the line after "program: write error", without its prefix
    // Made of the kind of block, its address and the board's own cause. The unplugged row adds
    // that the board is gone.
    const char* reason;  // the outcome's, whole
  } cases[] = {
      {"refused flash block", 0x1B, -1, false, "fail_writes=1", "injected write failure",
       "writing the flash block at 0x000000 failed: injected write failure"},
      {"erase outlasting the retries", 0x21, -1, false, "busy_ms=4000", "busy erasing",
       "writing the flash block at 0x000000 failed: busy erasing"},
      {"unplugged", 0x21, -1, false, "unplug_at_block=2", "no such device",
       "writing the flash block at 0x000400 failed: no such device; the board is gone "
       "(unplugged?)"},
      {"refused EEPROM writer block", 0x1B, -1, true, "fail_writes=1", "injected write failure",
       "writing the EEPROM writer block at 0x000000 failed: injected write failure"},
      {"refused upgrade block", 0x1D, 0x0101, false, "fail_writes=1000000",
       "injected write failure",
       "writing the bootloader upgrade block at 0x000000 failed: injected write failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    online_with(rig, c.model, {{0, pattern(3000)}}, c.release);
    // An empty answer means that the host accepted the setting. A mistyped fault stops the row
    // here instead of letting it run without a fault.
    ASSERT_EQ(rig.boards.set("b", {c.fault}), "");
    engine_on_program(rig.ctx);
    if (c.eeprom) {
      const std::vector<std::uint8_t> eeprom = pattern(10);
      build_eeprom_writer(rig.ctx.writer, eeprom.data(), 10, bootloader_word_address(0x7E00));
    }
    rig.run_operation();
    const auto error =
        std::find(rig.log.lines.begin(), rig.log.lines.end(), "program: write error");
    ASSERT_NE(error, rig.log.lines.end());
    // The line after the error is read next, so it has to exist before it is dereferenced.
    ASSERT_NE(error + 1, rig.log.lines.end());
    EXPECT_EQ(*(error + 1), std::string("program: write error: ") + c.cause);
    EXPECT_EQ(rig.ctx.outcome.kind, OutcomeKind::failed);
    EXPECT_EQ(rig.ctx.outcome.reason, c.reason);
    EXPECT_TRUE(rig.log.has(std::string("outcome: failed: ") + c.reason));
  }
}

TEST(EngineEndOperation, LogsTheTotalTime) {
  Rig rig;
  online_with(rig, 0x1B, {{0, pattern(10)}});
  rig.board().timings().leave_ms = 0;  // no wait for the board to leave adds to the time
  engine_on_reboot(rig.ctx);
  rig.clock.advance_ms(1234);  // wall time moves between start and end
  rig.run_operation();
  // The board leaves at once, so no pauses are added and the total is just the 1234 ms moved by
  // hand, printed in seconds with three decimals.
  EXPECT_TRUE(rig.log.has("end operation, total time = 1.234 seconds"));
}

}  // namespace
}  // namespace zobrin::test
