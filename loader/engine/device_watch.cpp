// The device watch: the tick and the device events that find and lose boards, and the pause that
// a device change ends early.
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "engine_log.h"
#include "image_kind.h"
#include "settings.h"

namespace zobrin {

OptionalBoard engine_board(const EngineContext& ctx) {
  if (!ctx.device) return std::nullopt;
  return static_cast<BoardType>(ctx.device->board_type);
}

int engine_effective_code_size(EngineContext& ctx) {
  // The setting is passed as a function, so it is read only if the choice asks for it.
  const CodeSizeChoice choice =
      effective_code_size(board_code_size(engine_board(ctx)), ctx.code_size_cache.value,
                          [&ctx] { return ctx.settings.read_int("code_size", -1); });
  ctx.code_size_cache.value = choice.value;
  if (choice.store) {
    ctx.settings.write_int("code_size", choice.value);
    ctx.settings.flush();
  }
  return choice.value;
}

// Handles a departure first, then looks for an arrival, all within one call. An arrival is
// announced before the file is reloaded, and an operation starts last, so that it works with the
// file as reloaded for this board.
void device_watch(EngineContext& ctx) {
  if (ctx.state != STATE_IDLE) return;

  if (ctx.device && !hid_is_online(ctx.hid, ctx.device.get())) {
    engine_log(ctx, "Device went offline");
    ++ctx.offline_count;
    hid_close(ctx.device);
    engine_emit(ctx, BoardLeft{false});
    update_command_states(ctx);
  }
  // After a departure ctx.device is null, so the search below runs in the same tick and can pick
  // up a replacement at once.
  if (ctx.device) return;

  ctx.device = hid_open_bootloader(ctx.hid);
  if (!ctx.device) return;

  const BoardModel& model = board_model(engine_board(ctx));
  engine_log(ctx, "Device came online, code_size = %d", model.code_size);
  if (model.logs_version) {
    // The version is held in hundredths: 102 prints as 1.02.
    engine_log(ctx, "Board is: %s, version %.02f", model.name,
               hid_version(ctx.device.get()) / 100.0);
  } else {
    engine_log(ctx, "Board is: %s", model.name);
  }
  ++ctx.online_count;
  engine_emit(ctx, BoardArrived{board_name(engine_board(ctx)), hid_version(ctx.device.get()),
                                board_block_size(engine_board(ctx))});
  // The code size the reload asks for depends on the open board, so this must follow the
  // assignment of ctx.device.
  engine_reload_file(ctx);

  if (ctx.auto_mode && ctx.reboot_guard.too_soon(ctx.clock.monotonic_ns())) {
    engine_log(ctx, "reboot too soon timer still running, oh no!");
    // Not the outcome of the operation that rebooted the last board, which stands: the refusal
    // of the one this arrival would have started. The board may be that one falling straight
    // back, or another plugged in that soon; nothing here tells which.
    const std::string reason =
        "Auto Mode Disabled: a board arrived in its bootloader less than a second after the last "
        "reboot; automatic mode is off";
    record_outcome(ctx, OutcomeKind::refused, reason);
    // Cleared before the commands are updated, as they take the check mark from it.
    ctx.auto_mode = false;
    update_command_states(ctx);
    engine_emit(ctx,
                Refused{RefusalKind::too_soon, "Auto Mode Disabled", auto_disabled_text, reason});
  }
  if (ctx.auto_mode) {
    start_operation(ctx, STATE_PROGRAM);
  } else {
    update_command_states(ctx);
  }
}

void engine_on_watch_timer(EngineContext& ctx) {
  if (ctx.state != STATE_IDLE) return;
  engine_check_file_changed(ctx);
  device_watch(ctx);
}

std::unique_ptr<HidChangeWatch> watch_device_changes(HidHost& host, std::function<void()> on_change,
                                                     std::string& line) {
  // The user's way back to the tick alone, should a system's events mislead.
  const std::string looking = "; looking every " + std::to_string(kWatchTickMs) + " ms";
  // Only the exact lower-case value "off" disables the events; another value or an unset variable
  // leaves them on.
  const char* setting = std::getenv("ZOBRIN_DEVICE_EVENTS");
  if (setting != nullptr && std::strcmp(setting, "off") == 0) {
    line = "device events: off, ZOBRIN_DEVICE_EVENTS=off" + looking;
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<HidChangeWatch> watch = host.watch_changes(std::move(on_change), &reason);
  line = watch ? "device events: on" : "device events: off, " + reason + looking;
  return watch;
}

std::unique_ptr<HidChangeWatch> engine_watch_devices(EngineContext& ctx,
                                                     std::function<void()> notify_owner) {
  Wakeup& wake = ctx.device_change;
  std::string line;
  std::unique_ptr<HidChangeWatch> watch = watch_device_changes(
      ctx.hid.host,
      [&wake, notify_owner = std::move(notify_owner)] {
        // Raised before the owner is told, so a pause under way on the engine's thread can end
        // without waiting for the owner's handler. This runs on the host's thread and leaves the
        // rest of the context alone.
        wake.raise();
        if (notify_owner) notify_owner();
      },
      line);
  ctx.device_events = watch != nullptr;
  engine_log(ctx, "%s", line.c_str());
  return watch;
}

void engine_on_device_change(EngineContext& ctx) {
  // During an operation the change is left to engine_pause, which is woken through
  // ctx.device_change.
  if (ctx.state != STATE_IDLE) return;
  device_watch(ctx);
}

void engine_pause(EngineContext& ctx, int ms, const std::function<bool()>& done) {
  if (!ctx.device_events) {
    ctx.clock.sleep_ms(ms);
    return;
  }
  // The end is fixed once, so wake-ups that do not satisfy done() neither lengthen nor restart the
  // wait.
  const std::int64_t end_ns = ctx.clock.monotonic_ns() + std::int64_t{ms} * 1'000'000;
  for (;;) {
    const std::int64_t left_ns = end_ns - ctx.clock.monotonic_ns();
    if (left_ns <= 0) return;
    // Rounded up: 1,200,000 ns left gives 2 ms. Rounding down would turn the last fraction into
    // sleeps of 0 ms and spin until the end.
    const int left_ms = static_cast<int>((left_ns + 999'999) / 1'000'000);
    // A false result means the time ran out without a wake-up, so done() is not asked.
    if (!ctx.clock.sleep_or_wake_ms(left_ms, ctx.device_change)) return;
    if (done()) return;
  }
}

}  // namespace zobrin
