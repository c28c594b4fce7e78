// The UI port of one board's run: the engine's questions answered as a terminal program
// answers them. Message boxes and notices become the start checks' verdicts, the progress
// window becomes the reporter's bar or lines; pictures are not shown. The current file is the
// one read when zobrin_cli started; it is not read again.
#pragma once
#include <string>

#include "clock.h"
#include "progress.h"
#include "ui_port.h"

namespace zobrin {
struct EngineContext;
}

namespace zobrin::cli {

class CliUiPort : public UiPort {
 public:
  // force: answer OK where the window asks OK or Cancel ("File Too Large").
  CliUiPort(Reporter& reporter, Clock& clock, std::string board_id, std::string dir,
            std::string file, bool readable, bool upgrade_file, bool force);

  // The engine this port serves; set before the engine first calls the port.
  void attach(EngineContext& ctx) { ctx_ = &ctx; }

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
  void reload_file() override;
  void check_file_changed() override {}
  std::string current_dir() override { return dir_; }
  std::string current_file() override { return file_; }

 private:
  std::int64_t& deadline(EngineTimer timer);

  Reporter& reporter_;
  Clock& clock_;
  std::string id_, dir_, file_;
  bool readable_, upgrade_file_, force_;
  EngineContext* ctx_ = nullptr;
  std::string refusal_;
  std::string text_;
  int value_ = 0, range_ = 0;
  bool gauge_held_ = false;  // a gauge change not shown yet
  std::int64_t redraw_until_ns_ = -1, reboot_too_soon_until_ns_ = -1;
  NoticeId next_notice_ = 1;
};

}  // namespace zobrin::cli
