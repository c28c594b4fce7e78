// UI port: everything the engine asks of the main window. MyFrame implements it over its
// widgets and timers; the engine tests use a recording fake. Every call is made on the event
// thread; none of them may re-enter the engine.
#pragma once
#include <string>

#include "image_kind.h"

namespace zobrin {

// The engine's own timers. The watch timer belongs to the window and is not in the port.
enum class EngineTimer {
  redraw,  // ID_REDRAW_TIMER: ends the display of a result picture (one-shot)
};

enum class MessageButtons { ok, ok_cancel };
enum class MessageIcon { error, question, information };
enum class MessageAnswer { ok, cancel };

// Identifies a notice the window has built; 0 is none.
using NoticeId = int;

class UiPort {
 public:
  virtual ~UiPort() = default;

  // Commands. Enables or disables the command id (command_ids.h) in the menu bar and in the
  // toolbar alike; an id the toolbar lacks (ID_UPDATE_REBOOT) is set in the menu alone.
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

  // Shows the status picture of an ImageKind for the board present now.
  virtual void set_status_picture(ImageKind kind) = 0;

  // Progress window. Setting text or gauge while it is hidden leaves it hidden.
  virtual void set_progress_text(const std::string& text) = 0;
  virtual void set_progress_gauge(int value, int range) = 0;
  // Centres the progress window over the main window, shows it and raises it.
  virtual void show_progress() = 0;
  virtual void hide_progress() = 0;

  // Builds, shows, raises and brings to the front a modeless notice over the main window with
  // the notice picture and an OK button; returns its id (never 0).
  virtual NoticeId show_notice(const std::string& title, const std::string& text) = 0;
  // Hides and destroys the notice; nothing when id is 0 or the notice is already gone.
  virtual void close_notice(NoticeId id) = 0;
  // Shows a modal message box over the main window and returns the user's answer (closing the
  // box counts as cancel). The event loop keeps running meanwhile.
  virtual MessageAnswer message_box(const std::string& caption, const std::string& text,
                                    MessageButtons buttons, MessageIcon icon) = 0;

  // Timers: (re)starts the timer one-shot for ms, stops it, asks whether it runs.
  virtual void start_timer(EngineTimer timer, int ms) = 0;
  virtual void stop_timer(EngineTimer timer) = 0;
  virtual bool timer_running(EngineTimer timer) = 0;

  // Asks the toolkit for an idle event even when no other event arrives.
  virtual void wake_idle() = 0;

  // Main window: restores it when it is minimised; raises it to the foreground.
  virtual void restore_main_window() = 0;
  virtual void raise_main_window() = 0;

  // The current file's status text (its names in the readers' bytes) into field 0 of the
  // status line.
  virtual void show_file_status(const std::string& text) = 0;
};

}  // namespace zobrin
