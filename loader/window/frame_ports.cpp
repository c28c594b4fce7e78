// The main window's widgets, as the engine's command rules and the reading of its events use
// them.
#include <wx/toolbar.h>

#include "local_text.h"
#include "pictures_wx.h"
#include "toolkit_look.h"
#include "zobrin.h"

namespace zobrin {
namespace {

class MyFramePort : public FramePort {
 public:
  explicit MyFramePort(MyFrame& frame) : f_(frame) {}

  void enable_command(int id, bool enabled) override {
    if (wxMenuBar* bar = f_.GetMenuBar(); bar && bar->FindItem(id)) bar->Enable(id, enabled);
    if (wxToolBar* tools = f_.GetToolBar(); tools && tools->FindById(id))
      tools->EnableTool(id, enabled);
  }
  void set_auto_mode_shown(bool on) override {
    if (wxMenuBar* bar = f_.GetMenuBar()) bar->Check(ID_AUTO, on);
    if (wxToolBar* tools = f_.GetToolBar())
      tools->SetToolNormalBitmap(ID_AUTO,
                                 picture_bundle(on ? PIC_TOOL_AUTO_ON : PIC_TOOL_AUTO_OFF));
  }
  bool has_update_reboot_item() override {
    return f_.operation_menu()->FindItem(ID_UPDATE_REBOOT) != nullptr;
  }
  void insert_update_reboot_item() override {
    if (!has_update_reboot_item())
      f_.operation_menu()->Insert(2, ID_UPDATE_REBOOT, "UpdateReboot", "Bootloader Update");
  }
  void remove_update_reboot_item() override {
    if (has_update_reboot_item()) f_.operation_menu()->Destroy(ID_UPDATE_REBOOT);
  }
  void set_status_picture(ImageKind kind) override { f_.set_status_picture(kind); }
  void set_progress_text(const std::string& text) override {
    f_.set_progress_text(shown_text(text));
  }
  void set_progress_gauge(int value, int range) override {
    f_.set_progress_range(range);
    f_.set_progress_value(value);
  }
  void show_progress() override { f_.show_progress_window(); }
  void hide_progress() override { f_.hide_progress_window(); }
  NoticeId show_notice(const std::string& title, const std::string& text) override {
    return f_.show_notice(title, text);
  }
  void close_notice(NoticeId id) override { f_.close_notice(id); }
  MessageAnswer message_box(const std::string& caption, const std::string& text,
                            MessageButtons buttons, MessageIcon icon) override {
    long style = buttons == MessageButtons::ok_cancel ? wxOK | wxCANCEL : wxOK;
    style |= icon == MessageIcon::error      ? wxICON_ERROR
             : icon == MessageIcon::question ? wxICON_QUESTION
                                             : wxICON_INFORMATION;
    int answer = zobrin::message_box(shown_text(text), shown_text(caption), style, &f_);
    return answer == wxOK ? MessageAnswer::ok : MessageAnswer::cancel;
  }
  void start_redraw_timer(int ms) override { f_.redraw_timer().StartOnce(ms); }
  void stop_redraw_timer() override {
    if (f_.redraw_timer().IsRunning()) f_.redraw_timer().Stop();
  }
  bool redraw_timer_running() override { return f_.redraw_timer().IsRunning(); }
  void wake_idle() override { wxWakeUpIdle(); }
  void restore_main_window() override { f_.Iconize(false); }
  void raise_main_window() override { f_.Raise(); }
  void show_file_status(const std::string& text) override { f_.show_file_status(text); }

 private:
  MyFrame& f_;
};

}  // namespace

std::unique_ptr<FramePort> make_frame_port(MyFrame& frame) {
  return std::make_unique<MyFramePort>(frame);
}

}  // namespace zobrin
