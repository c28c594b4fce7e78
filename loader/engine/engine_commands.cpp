// The engine's own commands beside the operations: automatic mode, refusing a file change while
// it works, and its end when the loader closes.
#include "engine.h"
#include "engine_log.h"

namespace zobrin {

void engine_on_auto(EngineContext& ctx) {
  engine_log(ctx, "Auto Button event");
  if (ctx.state != STATE_IDLE) return;
  ctx.auto_mode = !ctx.auto_mode;
  engine_log(ctx, "Auto mode: %s", ctx.auto_mode ? "enabled" : "disabled");
  if (ctx.auto_mode && ctx.device) {
    start_operation(ctx, STATE_PROGRAM);
  } else {
    update_command_states(ctx);
  }
}

bool engine_refuse_file_change(EngineContext& ctx, const char* source) {
  if (ctx.state == STATE_IDLE) return false;
  engine_log(ctx, "%s refused, operation in progress (state %d), file not changed", source,
             ctx.state);
  return true;
}

bool engine_replacing_bootloader(const EngineContext& ctx) {
  return ctx.state == STATE_UPGRADE_WRITE || ctx.state == STATE_UPDATE_REBOOT ||
         ctx.state == STATE_UPDATE_WAIT;
}

void engine_close(EngineContext& ctx) {
  if (ctx.state != STATE_IDLE) {
    engine_log(ctx, "operation stopped, the loader is closing (state %d)", ctx.state);
    record_outcome(ctx, OutcomeKind::failed,
                   ctx.operation == STATE_PROGRAM
                       ? "the loader was closed during programming; the board may hold part of "
                         "the file"
                       : "the loader was closed before the board had rebooted");
    ctx.state = STATE_IDLE;
    engine_emit(ctx, OperationEnded{ctx.outcome, 0, 0, 0});
  }
  hid_close(ctx.device);
  ctx.reboot_guard.clear();
}

}  // namespace zobrin
