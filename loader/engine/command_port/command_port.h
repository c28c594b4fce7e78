// The menu bar and toolbar, which the engine's command rules set. Only the window has them: an
// engine without one has no command port.
#pragma once

namespace zobrin {

class CommandPort {
 public:
  virtual ~CommandPort() = default;

  // Enables or disables the command id (command_ids.h) in the menu bar and in the toolbar
  // alike; an id the toolbar lacks (ID_UPDATE_REBOOT) is set in the menu alone.
  virtual void enable_command(int id, bool enabled) = 0;
  // Sets the "Automatic Mode" check mark and its tool picture (auto-on or auto-off).
  virtual void set_auto_mode_shown(bool on) = 0;
  // Whether the "UpdateReboot" item (ID_UPDATE_REBOOT) is in the Operation menu.
  virtual bool has_update_reboot_item() = 0;
  // Inserts "UpdateReboot" (help "Bootloader Update", ID_UPDATE_REBOOT) at position 2 of the
  // Operation menu, enabled.
  virtual void insert_update_reboot_item() = 0;
  // Removes "UpdateReboot" from the Operation menu; nothing when it is not there.
  virtual void remove_update_reboot_item() = 0;
};

}  // namespace zobrin
