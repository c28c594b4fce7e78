/*
 * Ends a board's run on request and words what the board now holds. One function serves a run
 * whose operation has not begun, the other a running one: it turns the engine's state and the
 * events' block counts into an outcome and a sentence, fails the operation with that sentence,
 * then closes the engine. A running operation that has left nothing on its board is reported as
 * never started, not as interrupted.
 */
#include "interruption.h"

#include <string>

#include "board_events.h"
#include "engine.h"

namespace zobrin::cli {
namespace {

const char* const kUntouched = "never started; the board is untouched";

struct Left {
  bool touched;
  std::string words;
};

// What the board holds, from the state the operation was in and how far it had got.
Left where_left(const BoardEvents& events) {
  const int n = events.progress().value, m = events.progress().range;
  // Shared by two cases: the last block written while still in STATE_PROGRAM, and STATE_REBOOT.
  const std::string all = "interrupted after all " + std::to_string(m) +
                          " blocks, before its reboot; the board holds the program and waits in "
                          "its bootloader";
  switch (events.state()) {
    case STATE_PROGRAM:
      // While the EEPROM writer is pending its own block count decides, not n; with none written,
      // the break leads to the untouched answer.
      if (events.writer_pending()) {
        if (events.writer_blocks() == 0) break;
        return {true,
                "interrupted while its EEPROM writer was written; the board holds part of the "
                "writer, not the program"};
      }
      // This check and the next must come before the plain n == 0 one, which would call a board
      // untouched that an upgrade or a writer has already changed.
      if (n == 0 && events.upgraded())
        return {true,
                "interrupted after its bootloader upgrade, before the first block; the board "
                "holds no program"};
      if (n == 0 && events.writer_done())
        return {true,
                "interrupted after its EEPROM data, before the first block; the board holds the "
                "EEPROM writer, not the program"};
      if (n == 0) break;
      // With m = 10, n = 10 gives the line about all 10 blocks and n = 4 gives "interrupted after
      // 4 of 10 blocks".
      if (n >= m) return {true, all};
      return {true, "interrupted after " + std::to_string(n) + " of " + std::to_string(m) +
                        " blocks; the board holds part of the program"};
    case STATE_REBOOT:
      return {true, all};
    case STATE_EEPROM_REBOOT:
      return {true,
              "interrupted before its EEPROM writer ran; the board holds the writer, not the "
              "program"};
    case STATE_EEPROM_WAIT:
      return {true,
              "interrupted while its EEPROM writer ran; the board holds the writer, not the "
              "program"};
    case STATE_UPGRADE_WRITE:
      if (events.upgrade_blocks() == 0) break;
      return {true,
              "interrupted while its bootloader upgrade was written; its bootloader is "
              "unchanged, the board holds part of the upgrade, not the program"};
    case STATE_UPDATE_REBOOT:
      return {true,
              "interrupted before its bootloader update; its bootloader is unchanged, the board "
              "holds the upgrade, not the program"};
    case STATE_UPDATE_WAIT:
      return {true,
              "interrupted while its bootloader updated itself; the board comes back with no "
              "program"};
    default:
      break;
  }
  return {false, kUntouched};
}

}  // namespace

void stop_before_start(EngineContext& ctx, BoardResult& result) {
  result.outcome = Outcome::never_started;
  result.reason = kUntouched;
  engine_close(ctx);
}

void stop_operation(EngineContext& ctx, const BoardEvents& events, BoardResult& result) {
  const Left left = where_left(events);
  result.outcome = left.touched ? Outcome::interrupted : Outcome::never_started;
  result.reason = left.words;
  ctx.log.write_line("interrupted: the operation ends here");
  fail_operation(ctx, "interrupted: " + left.words);
  // Read after fail_operation, for the time of the operation's end; with no end recorded, seconds
  // keeps the value it had.
  if (events.ended()) result.seconds = events.ended()->seconds;
  engine_close(ctx);
}

}  // namespace zobrin::cli
