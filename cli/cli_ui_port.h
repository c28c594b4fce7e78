// The UI port of one board's run: the engine's questions answered as a terminal program
// answers them. Message boxes and notices become the start checks' verdicts, the progress
// window becomes the reporter's bar or lines; pictures and the file status are not shown. The
// engine's current file is the one read when zobrin_cli started (held: not read again).
#pragma once
#include <string>

#include "clock.h"
#include "progress.h"
#include "ui_port.h"

namespace zobrin::cli {

class CliUiPort : public UiPort {
 public:
  // force: answer OK where the window asks OK or Cancel ("File Too Large").
  CliUiPort(Reporter& reporter, Clock& clock, std::string board_id, bool force);

  // The engine's step (or its start) has returned: the progress it made is shown.
  void step_done();

  // The first start check that refused the file (its caption), empty when none did.
  const std::string& refusal() const { return refusal_; }

  void enable_command(int, bool) override {}
  void set_auto_mode_shown(bool) override {}
  bool has_update_reboot_item() override { return false; }
  void insert_update_reboot_item() override {}
  void remove_update_reboot_item() override {}
  void set_status_picture(ImageKind) override {}
  void set_progress_text(const std::string& text) override;
  void set_progress_gauge(int value, int range) override;
  void show_progress() override {}
  void hide_progress() override {}
  NoticeId show_notice(const std::string& title, const std::string& text) override;
  void close_notice(NoticeId) override {}
  MessageAnswer message_box(const std::string& caption, const std::string& text,
                            MessageButtons buttons, MessageIcon icon) override;
  void start_timer(EngineTimer timer, int ms) override;
  void stop_timer(EngineTimer timer) override;
  bool timer_running(EngineTimer timer) override;
  void wake_idle() override {}
  void restore_main_window() override {}
  void raise_main_window() override {}
  void show_file_status(const std::string&) override {}

 private:
  std::int64_t& deadline(EngineTimer timer);

  Reporter& reporter_;
  Clock& clock_;
  std::string id_;
  bool force_;
  std::string refusal_;
  std::string text_;
  int value_ = 0, range_ = 0;
  bool gauge_held_ = false;  // a gauge change not shown yet
  std::int64_t redraw_until_ns_ = -1;
  NoticeId next_notice_ = 1;
};

}  // namespace zobrin::cli
