// The window's reading of the engine's events: its progress window, notices, message boxes,
// status picture and its redraw timer, and the file status line. Plain code over the widgets
// MyFrame offers, so that the engine tests see the same widget calls as the window.
#pragma once
#include <string>

#include "engine_events.h"
#include "image_kind.h"
#include "progress_display.h"

namespace zobrin {

// Identifies a notice the window has built; 0 is none.
using NoticeId = int;

enum class MessageButtons { ok, ok_cancel };
enum class MessageIcon { error, question, information };
enum class MessageAnswer { ok, cancel };

// What the window's widgets do. Every call is made on the window's event thread.
class WindowWidgets {
 public:
  virtual ~WindowWidgets() = default;

  // Shows the status picture of an ImageKind.
  virtual void set_status_picture(ImageKind kind) = 0;
  // The redraw timer (ID_REDRAW_TIMER, one-shot), which ends the display of a result picture.
  virtual void start_redraw_timer(int ms) = 0;
  virtual void stop_redraw_timer() = 0;
  virtual bool redraw_timer_running() = 0;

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

  // Asks the toolkit for an idle event even when no other event arrives.
  virtual void wake_idle() = 0;
  // Main window: restores it when it is minimised; raises it to the foreground.
  virtual void restore_main_window() = 0;
  virtual void raise_main_window() = 0;

  // The current file's status text (its names in the readers' bytes) into field 0 of the
  // status line.
  virtual void show_file_status(const std::string& text) = 0;
};

class WindowEvents : public EngineEvents, public EngineQuestions {
 public:
  explicit WindowEvents(WindowWidgets& widgets) : w_(widgets) {}

  void on_event(const EngineEvent& event) override;
  // Asks with an OK/Cancel box over the raised window.
  bool program_cut_short(const std::string& title, const std::string& text) override;

  // The open notices (0: none): the compatibility refusal's and the automatic-mode guard's. Both
  // close when a board leaves or the file is reloaded.
  NoticeId compatibility_notice() const { return compatibility_notice_; }
  NoticeId auto_disabled_notice() const { return auto_disabled_notice_; }
  // Stops the redraw timer (the window closing).
  void close();

 private:
  struct Map;
  void close_notices();
  void replace_notice(NoticeId& notice, const Refused& refusal);

  WindowWidgets& w_;
  ProgressDisplay progress_;
  NoticeId auto_disabled_notice_ = 0;
  NoticeId compatibility_notice_ = 0;
};

}  // namespace zobrin
