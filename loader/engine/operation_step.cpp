// The running operation, one step per idle event: EEPROM writer, flash blocks, reboots, the
// waits for the board, the built-in bootloader upgrades, and the operation's end.
#include <algorithm>
#include <array>
#include <cstdio>

#include "elf_check.h"
#include "engine.h"
#include "engine_log.h"
#include "firmware_image.h"
#include "image_kind.h"
#include "string_printf.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

// Size of the stack buffers that hold one block; the steps compare the board's block size with it
// before they fill a buffer.
constexpr int kMaxBlockSize = 1024;
// The data sent with the reboot and update requests; the transport takes one block of it.
constexpr std::array<std::uint8_t, kMaxBlockSize> kZeroBlock{};

constexpr int kOfflineChecks = 50;
constexpr int kOfflinePauseMs = 50;
constexpr int kEepromWaitAttempts = 100;
constexpr int kEepromWaitPauseMs = 50;
// The writer's bytes take the AVR chips' EEPROM write time each (3.3 ms in their datasheets); the
// wait above is kept for the reboot into it and back, and lengthened by that time plus a quarter.
constexpr int kEepromByteWriteUs = 3300;
constexpr int kEepromMarginPercent = 25;
// 300 attempts, 100 ms apart, allow about 30 seconds, well beyond the 8 that the gauge estimates.
constexpr int kUpdateWaitAttempts = 300;
constexpr int kUpdateWaitPauseMs = 100;
constexpr int kUpdateGaugeRange = 80;  // the update's estimated 8 seconds, in wait steps

// upgrade_inhibit after each kind of failed upgrade.
constexpr int kInhibitAfterWriteFailure = 60;
constexpr int kInhibitAfterRebootFailure = 40;
constexpr int kInhibitAfterWaitTimeout = 25;
constexpr int kInhibitAfterUnchangedVersion = 100;

int block_size(EngineContext& ctx) { return board_block_size(engine_board(ctx)); }

// Whether blocks of size bs fit the block buffers. One that does not (no board, or a model
// beyond them) fails the write before the block plan is asked: a plan of no blocks would end
// the step as done with nothing written.
bool block_size_fits(int bs) { return bs > 0 && bs <= kMaxBlockSize; }

HidStatus write_block(EngineContext& ctx, std::int32_t address, const std::uint8_t* data) {
  return hid_write_block(ctx.hid, ctx.device.get(), address, data);
}

// The running operation goes on in another state.
void move_to(EngineContext& ctx, EngineState state) {
  ctx.state = state;
  engine_emit(ctx, OperationMoved{state});
}

void set_progress(EngineContext& ctx, int value, int range) {
  ctx.progress_value = value;
  ctx.progress_range = range;
}

// A reboot request that the board did not act on; reason says which.
void reboot_failed(EngineContext& ctx, const std::string& reason) {
  engine_log(ctx, "reboot error");
  ctx.auto_mode = false;
  record_outcome(ctx, OutcomeKind::failed, reason);
  end_operation(ctx, IMG_REBOOT_ERROR, 4000);
}

// Attempts of the wait for a writer copying count bytes.
int eeprom_wait_attempts(int count) {
  // For 2048 bytes: 2048 * 3300 us plus 25% is 8,448,000 us, which rounds up to 169 pauses of 50
  // ms, so 269 attempts in all. The product is 64-bit because it would pass the int range above
  // 5206 bytes.
  const std::int64_t write_us =
      std::int64_t{std::max(count, 0)} * kEepromByteWriteUs * (100 + kEepromMarginPercent) / 100;
  const std::int64_t pause_us = std::int64_t{kEepromWaitPauseMs} * 1000;
  return kEepromWaitAttempts + static_cast<int>((write_us + pause_us - 1) / pause_us);
}

// True when a built-in bootloader upgrade applies to the open board: the operation goes on
// with it, and programming follows once the board is back.
bool begin_builtin_upgrade(EngineContext& ctx) {
  if (ctx.upgrade_inhibit != 0) return false;
  const int version = hid_version(ctx.device.get());
  const BuiltinUpgrade upgrade = select_builtin_upgrade(board_model(engine_board(ctx)), version);
  if (upgrade.target_version == 0) return false;
  ctx.upgrade_target_version = upgrade.target_version;
  ctx.upgrade = upgrade.image;
  engine_log(ctx, "Bootloader upgrade: %.02f -> %.02f", version / 100.0,
             upgrade.target_version / 100.0);
  move_to(ctx, STATE_UPGRADE_WRITE);
  ctx.block_plan.block_cursor = -1;
  set_progress(ctx, 0, kUpdateGaugeRange);
  engine_emit(ctx, UpgradeBegun{version, upgrade.target_version, kUpdateGaugeRange});
  return true;
}

// One block of the EEPROM writer, or, after its last, the reboot into it.
bool step_eeprom_writer(EngineContext& ctx, int bs) {
  EepromWriterImage& writer = ctx.writer;
  const int offset = writer.write_offset;
  if (offset >= writer.length) {
    ctx.eeprom_wait_attempts = eeprom_wait_attempts(writer.length - kEepromWriterHeaderSize);
    writer.length = 0;
    move_to(ctx, STATE_EEPROM_REBOOT);
    return true;
  }
  if (!block_size_fits(bs)) {
    write_error(ctx, "EEPROM writer block", offset, {});
    return false;
  }
  engine_log(ctx, "eeprom, block=%d, bs=%d", offset / bs, bs);
  std::array<std::uint8_t, kMaxBlockSize> block;
  eeprom_writer_read_block(writer, offset, bs, block.data());
  if (const HidStatus written = write_block(ctx, offset, block.data()); !written) {
    write_error(ctx, "EEPROM writer block", offset, written.error().message);
    return false;
  }
  writer.write_offset = offset + bs;
  engine_emit(ctx, BlockWritten{WritePhase::eeprom_writer, offset / bs, 0, 0});
  return true;
}

// One flash block of the file, or, after its last, the reboot (automatic mode) or the end.
bool step_flash(EngineContext& ctx, int bs) {
  if (!block_size_fits(bs)) {
    write_error(ctx, "flash block", 0, {});
    return false;
  }
  const int n = next_block(ctx.block_plan, ctx.image, engine_effective_code_size(ctx), bs);
  if (n < 0) {
    engine_emit(ctx, FlashWritten{});
    if (ctx.auto_mode) {
      move_to(ctx, STATE_REBOOT);
      return true;
    }
    record_outcome(ctx, OutcomeKind::programmed);
    end_operation(ctx, IMG_DOWNLOAD_OK, 1500);
    return false;
  }
  engine_log(ctx, "flash, block=%d, bs=%d, auto=%d", n, bs, ctx.auto_mode ? 1 : 0);
  std::array<std::uint8_t, kMaxBlockSize> block;
  image_read_block(ctx.image, n * bs, bs, block.data());
  if (const HidStatus written = write_block(ctx, n * bs, block.data()); !written) {
    write_error(ctx, "flash block", n * bs, written.error().message);
    return false;
  }
  ++ctx.progress_value;
  engine_emit(ctx, BlockWritten{WritePhase::flash, n, ctx.progress_value, ctx.progress_range});
  return true;
}

// STATE_PROGRAM: a built-in upgrade first when one applies, then the EEPROM writer, then flash.
bool step_program(EngineContext& ctx) {
  if (begin_builtin_upgrade(ctx)) return true;
  const int bs = block_size(ctx);
  // The EEPROM writer goes first: it is sent block by block, rebooted into and waited for, and the
  // flash blocks follow when the bootloader is back.
  if (ctx.writer.length != 0) return step_eeprom_writer(ctx, bs);
  return step_flash(ctx, bs);
}

bool step_reboot(EngineContext& ctx) {
  engine_log(ctx, "sending reboot");
  if (ctx.upgrade_inhibit > 0) --ctx.upgrade_inhibit;
  write_block(ctx, kRebootAddress, kZeroBlock.data());
  const bool programmed = ctx.operation != STATE_REBOOT;
  if (wait_until_offline(ctx)) {
    hid_close(ctx.device);
    ctx.reboot_guard.rebooted(ctx.clock.monotonic_ns());
    record_outcome(ctx, programmed ? OutcomeKind::programmed : OutcomeKind::rebooted, {},
                   programmed);
    end_operation(ctx, IMG_REBOOT_OK, 1200);
  } else {
    reboot_failed(ctx, programmed ? "the program was written, but the board did not leave its "
                                    "bootloader after the reboot request"
                                  : "the board did not leave its bootloader after the reboot "
                                    "request");
  }
  return false;
}

// The board is leaving to come back (EEPROM writer, bootloader update): closes it, noting where
// it was for the wait.
void close_returning_board(EngineContext& ctx) {
  ctx.board_location = ctx.device ? ctx.device->location : std::string();
  hid_close(ctx.device);
  if (ctx.board_location.empty()) {
    engine_log(ctx, "waiting for the board: its place is not told, the first bootloader is taken");
  } else {
    engine_log(ctx, "waiting for the board at %s", ctx.board_location.c_str());
  }
}

// Whether the board is back in its bootloader: opens it, as the wait's next attempt would. Only
// at the place it left, so that another board arriving meanwhile is left for the next
// operation; where the host tells no places the first bootloader found is taken, which may be
// another board's.
bool bootloader_back(EngineContext& ctx) {
  if (!ctx.device) ctx.device = hid_open_bootloader_at(ctx.hid, ctx.board_location);
  return ctx.device != nullptr;
}

bool step_eeprom_wait(EngineContext& ctx) {
  // Opened at the end of the last step's pause when a device change brought the board back.
  bootloader_back(ctx);
  if (ctx.device) {
    engine_log(ctx, "eeprom write finished, waited %d", ctx.wait_count);
    move_to(ctx, STATE_PROGRAM);
    return true;
  }
  if (++ctx.wait_count >= std::max(ctx.eeprom_wait_attempts, kEepromWaitAttempts)) {
    engine_log(ctx, "timeout waiting for eeprom program");
    fail_operation(ctx, "the board did not come back from the EEPROM writer");
    return false;
  }
  engine_pause(ctx, kEepromWaitPauseMs, [&ctx] { return bootloader_back(ctx); });
  return true;
}

bool step_eeprom_reboot(EngineContext& ctx) {
  engine_log(ctx, "rebooting to eeprom writer");
  write_block(ctx, kRebootAddress, kZeroBlock.data());
  if (!wait_until_offline(ctx)) {
    reboot_failed(ctx, "the board did not reboot into the EEPROM writer");
    return false;
  }
  close_returning_board(ctx);
  engine_log(ctx, "eeprom writer: waiting up to %d attempts, %d ms apart", ctx.eeprom_wait_attempts,
             kEepromWaitPauseMs);
  ctx.wait_count = 0;
  move_to(ctx, STATE_EEPROM_WAIT);
  return step_eeprom_wait(ctx);
}

bool step_upgrade_write(EngineContext& ctx) {
  const int bs = block_size(ctx);
  const auto failed = [&ctx](std::int32_t address, const std::string& cause) {
    write_error(ctx, "bootloader upgrade block", address, cause);
    ctx.upgrade_inhibit = kInhibitAfterWriteFailure;
    return false;
  };
  if (!block_size_fits(bs)) return failed(0, {});
  const int n = upgrade_next_block(ctx.block_plan, ctx.upgrade, bs);
  if (n < 0) {
    move_to(ctx, STATE_UPDATE_REBOOT);
    return true;
  }
  engine_log(ctx, "flash, block=%d, bs=%d", n, bs);
  std::array<std::uint8_t, kMaxBlockSize> block;
  upgrade_read_block(ctx.upgrade, n * bs, bs, block.data());
  if (const HidStatus written = write_block(ctx, n * bs, block.data()); !written)
    return failed(n * bs, written.error().message);
  engine_emit(ctx, BlockWritten{WritePhase::bootloader_upgrade, n, 0, 0});
  return true;
}

bool step_update_reboot(EngineContext& ctx) {
  write_block(ctx, static_cast<std::int32_t>(build::kBootloaderUpdateCommand), kZeroBlock.data());
  if (!wait_until_offline(ctx)) {
    engine_log(ctx, "reboot error");
    fail_operation(ctx, "the board did not start its bootloader update");
    ctx.upgrade_inhibit = kInhibitAfterRebootFailure;
    return false;
  }
  close_returning_board(ctx);
  ctx.wait_count = 0;
  move_to(ctx, STATE_UPDATE_WAIT);
  return true;
}

bool step_update_wait(EngineContext& ctx) {
  engine_log(ctx, "Bootloader update: %.0f%% of estimated 8 seconds",
             ctx.wait_count * 100.0 / kUpdateGaugeRange);
  // The range is the update's own: on the "UpdateReboot" path the gauge still holds the last
  // programming's range (or none), which the toolkit's gauge would refuse these values for.
  set_progress(ctx, std::min(ctx.wait_count, kUpdateGaugeRange), kUpdateGaugeRange);

  bootloader_back(ctx);
  if (ctx.device) {
    const int version = hid_version(ctx.device.get());
    engine_log(ctx, "Bootloader update finished, %.1f seconds", ctx.wait_count / 10.0);
    engine_log(ctx, "Board is: %s, version %.02f", board_name(engine_board(ctx)), version / 100.0);
    if (version != ctx.upgrade_target_version) ctx.upgrade_inhibit = kInhibitAfterUnchangedVersion;
    ctx.block_plan.block_cursor = -1;
    set_progress(ctx, 0,
                 blocks_to_write(ctx.image, engine_effective_code_size(ctx), block_size(ctx)));
    move_to(ctx, STATE_PROGRAM);
    engine_emit(ctx, Upgraded{version, ctx.progress_range});
    return true;
  }
  engine_emit(ctx, UpdateWaiting{ctx.progress_value, ctx.progress_range});
  if (++ctx.wait_count >= kUpdateWaitAttempts) {
    engine_log(ctx, "timeout waiting for bootloader");
    fail_operation(ctx, "the board did not come back from its bootloader update");
    ctx.upgrade_inhibit = kInhibitAfterWaitTimeout;
    return false;
  }
  engine_pause(ctx, kUpdateWaitPauseMs, [&ctx] { return bootloader_back(ctx); });
  return true;
}

}  // namespace

// One state's work per call, so the window can handle events in between. Steps that return true
// have left a state for the next call to continue; false follows the end of the operation, or an
// idle engine.
bool operation_step(EngineContext& ctx) {
  switch (ctx.state) {
    case STATE_PROGRAM:
      return step_program(ctx);
    case STATE_REBOOT:
      return step_reboot(ctx);
    case STATE_EEPROM_REBOOT:
      return step_eeprom_reboot(ctx);
    case STATE_EEPROM_WAIT:
      return step_eeprom_wait(ctx);
    case STATE_UPGRADE_WRITE:
      return step_upgrade_write(ctx);
    case STATE_UPDATE_REBOOT:
      return step_update_reboot(ctx);
    case STATE_UPDATE_WAIT:
      return step_update_wait(ctx);
    default:
      return false;
  }
}

bool wait_until_offline(EngineContext& ctx) {
  engine_log(ctx, "begin wait_until_offline");
  for (int n = 0;;) {
    if (!hid_is_online(ctx.hid, ctx.device.get())) {
      engine_log(ctx, "offline, waited %d", n);
      engine_emit(ctx, BoardLeft{true});
      return true;
    }
    if (++n == kOfflineChecks) {
      engine_log(ctx, "offline failed, timeout after %d", kOfflineChecks);
      return false;
    }
    engine_pause(ctx, kOfflinePauseMs,
                 [&ctx] { return !hid_is_online(ctx.hid, ctx.device.get()); });
  }
}

void end_operation(EngineContext& ctx, ImageKind kind, int ms) {
  ctx.end_time = WallTime::from_ns(ctx.clock.wall_ns());
  engine_log(ctx, "end operation, total time = %.3f seconds", operation_seconds(ctx));
  ctx.state = STATE_IDLE;
  update_command_states(ctx);
  engine_log(ctx, "redraw timer set, image %d to show for %d ms", kind, ms);
  engine_emit(ctx, OperationEnded{ctx.outcome, operation_seconds(ctx), kind, ms});
}

double operation_seconds(const EngineContext& ctx) {
  // The microsecond difference may be negative and corrects the seconds: from 10 s 900,000 us to
  // 12 s 100,000 us is 2 - 0.8 = 1.2.
  return static_cast<double>(ctx.end_time.sec - ctx.start_time.sec) +
         static_cast<double>(ctx.end_time.usec - ctx.start_time.usec) * 0.000001;
}

void fail_operation(EngineContext& ctx, const std::string& reason) {
  ctx.auto_mode = false;
  record_outcome(ctx, OutcomeKind::failed, reason);
  end_operation(ctx, IMG_DOWNLOAD_ERROR, 4000);
}

void write_error(EngineContext& ctx, const char* what, std::int32_t address,
                 const std::string& cause) {
  engine_log(ctx, "program: write error");
  if (!cause.empty()) engine_log(ctx, "program: write error: %s", cause.c_str());
  const bool gone = !hid_is_online(ctx.hid, ctx.device.get());
  if (gone) hid_close(ctx.device);
  std::string reason =
      format_text("writing the %s at 0x%06X failed", what, static_cast<unsigned>(address));
  if (!cause.empty()) reason += ": " + cause;
  if (gone) reason += "; the board is gone (unplugged?)";
  fail_operation(ctx, reason);
}

void record_outcome(EngineContext& ctx, OutcomeKind kind, const std::string& reason,
                    bool rebooted) {
  OperationOutcome& o = ctx.outcome;
  if (++o.serial == 0) o.serial = 1;
  o.kind = kind;
  o.rebooted = kind == OutcomeKind::programmed && rebooted;
  o.reason = reason;
  ctx.recent_outcomes.push_back(o);
  if (ctx.recent_outcomes.size() > kOutcomeHistory) ctx.recent_outcomes.pop_front();
  if (reason.empty()) {
    engine_log(ctx, "outcome: %s%s", outcome_word(kind), o.rebooted ? ", rebooted" : "");
  } else {
    engine_log(ctx, "outcome: %s: %s", outcome_word(kind), reason.c_str());
  }
  if (ctx.outcome_recorded) ctx.outcome_recorded();
}

const OperationOutcome& outcome_after(const EngineContext& ctx, std::uint32_t serial) {
  for (const OperationOutcome& o : ctx.recent_outcomes) {
    // Serials wrap: "after" is less than half the circle ahead.
    const std::uint32_t ahead = o.serial - serial;
    if (ahead != 0 && ahead < 0x80000000u) return o;
  }
  return ctx.outcome;
}

const char* outcome_word(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::programmed:
      return "programmed";
    case OutcomeKind::rebooted:
      return "rebooted";
    case OutcomeKind::refused:
      return "refused";
    case OutcomeKind::failed:
      return "failed";
    case OutcomeKind::none:
      break;
  }
  // Reached for none, and for a value outside the enumeration.
  return "none";
}

}  // namespace zobrin
