#include "window_events.h"

namespace zobrin {

struct WindowEvents::Map {
  WindowEvents& e;
  WindowWidgets& w;

  void operator()(const FileLoaded& loaded) {
    w.show_file_status(loaded.status_text);
    e.close_notices();
  }
  // A result picture on show stays until its timer ends.
  void operator()(const BoardArrived&) {
    if (!w.redraw_timer_running()) w.set_status_picture(IMG_ONLINE);
  }
  void operator()(const BoardLeft& left) {
    if (!left.during_operation && !w.redraw_timer_running()) w.set_status_picture(IMG_OFFLINE);
    e.close_notices();
  }
  void operator()(const OperationStarted&) {
    if (w.redraw_timer_running()) w.stop_redraw_timer();
    w.wake_idle();
  }
  void operator()(const Refused& refusal) {
    switch (refusal.kind) {
      case RefusalKind::unreadable:
        w.message_box(refusal.title, refusal.text, MessageButtons::ok, MessageIcon::error);
        break;
      case RefusalKind::incompatible:
        e.replace_notice(e.compatibility_notice_, refusal);
        break;
      case RefusalKind::too_soon:
        e.replace_notice(e.auto_disabled_notice_, refusal);
        break;
      case RefusalKind::no_board:
      case RefusalKind::too_large:
        break;
    }
  }
  void operator()(const OperationEnded& ended) {
    if (ended.picture == 0) return;
    w.set_status_picture(ended.picture);
    if (w.redraw_timer_running()) w.stop_redraw_timer();
    w.start_redraw_timer(ended.picture_ms);
  }
  template <typename Other>
  void operator()(const Other&) {}
};

void WindowEvents::on_event(const EngineEvent& event) {
  const ProgressChange change = apply_progress(progress_, event);
  if (change.gauge) w_.set_progress_gauge(progress_.value, progress_.range);
  if (change.text) w_.set_progress_text(progress_.text);
  if (change.shown) w_.show_progress();
  if (change.hidden) w_.hide_progress();
  std::visit(Map{*this, w_}, event);
}

bool WindowEvents::program_cut_short(const std::string& title, const std::string& text) {
  w_.raise_main_window();
  return w_.message_box(title, text, MessageButtons::ok_cancel, MessageIcon::question) ==
         MessageAnswer::ok;
}

void WindowEvents::close() {
  if (w_.redraw_timer_running()) w_.stop_redraw_timer();
}

void WindowEvents::close_notices() {
  for (NoticeId* notice : {&compatibility_notice_, &auto_disabled_notice_}) {
    if (*notice != 0) {
      w_.close_notice(*notice);
      *notice = 0;
    }
  }
}

void WindowEvents::replace_notice(NoticeId& notice, const Refused& refusal) {
  if (notice != 0) {
    w_.close_notice(notice);
    notice = 0;
  }
  w_.restore_main_window();
  w_.raise_main_window();
  notice = w_.show_notice(refusal.title, refusal.text);
}

}  // namespace zobrin
