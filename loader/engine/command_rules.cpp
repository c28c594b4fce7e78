// The command rules: which commands of the menu bar and toolbar the engine's state allows.
#include "command_ids.h"
#include "engine.h"

namespace zobrin {

// Safe to call after any change of state, file or board, because it works from the context's
// current values and keeps none of its own.
void update_command_states(EngineContext& ctx) {
  if (ctx.commands == nullptr) return;
  CommandPort& ui = *ctx.commands;
  // Done before the state is looked at, so the item goes even while an operation runs, and the
  // tests below see the menu as it now is.
  if (!ctx.file.upgrade_file && ui.has_update_reboot_item()) ui.remove_update_reboot_item();

  if (ctx.state != STATE_IDLE) {
    for (int id : {ID_OPEN, ID_PROGRAM, ID_REBOOT}) ui.enable_command(id, false);
    if (ui.has_update_reboot_item()) ui.enable_command(ID_UPDATE_REBOOT, false);
    ui.enable_command(ID_AUTO, false);
    return;
  }

  ui.enable_command(ID_OPEN, true);
  const bool online = ctx.device != nullptr;
  if (ctx.file.readable) {
    ui.enable_command(ID_AUTO, true);
    ui.set_auto_mode_shown(ctx.auto_mode);
    if (online) {
      ui.enable_command(ID_PROGRAM, true);
      ui.enable_command(ID_REBOOT, true);
      if (ctx.file.upgrade_file && board_model(engine_board(ctx)).offers_update_reboot) {
        if (ui.has_update_reboot_item()) {
          ui.enable_command(ID_UPDATE_REBOOT, true);
        } else {
          // The item is inserted already enabled, so no enable call follows.
          ui.insert_update_reboot_item();
        }
      }
    } else {
      ui.enable_command(ID_PROGRAM, false);
      ui.enable_command(ID_REBOOT, false);
      if (ui.has_update_reboot_item()) ui.enable_command(ID_UPDATE_REBOOT, false);
    }
  } else {
    ui.enable_command(ID_PROGRAM, false);
    ui.enable_command(ID_AUTO, false);
    // A reboot needs a board but no file.
    ui.enable_command(ID_REBOOT, online);
  }
}

}  // namespace zobrin
