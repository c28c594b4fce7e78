#include "cli_ui_port.h"

namespace zobrin::cli {

CliUiPort::CliUiPort(Reporter& reporter, Clock& clock, std::string board_id, bool force)
    : reporter_(reporter), clock_(clock), id_(std::move(board_id)), force_(force) {}

void CliUiPort::set_progress_text(const std::string& text) {
  text_ = text;
  gauge_held_ = false;
  reporter_.progress(id_, text_, value_, range_);
}

void CliUiPort::set_progress_gauge(int value, int range) {
  // A step moves the gauge before it names its phase (the first block written is the first
  // "Programming"): the figures wait for the name, or for the step's end.
  value_ = value;
  range_ = range;
  gauge_held_ = true;
}

void CliUiPort::step_done() {
  if (!gauge_held_) return;
  gauge_held_ = false;
  reporter_.progress(id_, text_, value_, range_);
}

NoticeId CliUiPort::show_notice(const std::string& title, const std::string& text) {
  // The only notice a program start shows is the compatibility refusal; the automatic-mode
  // guard's never comes, as each run opens its board once.
  if (refusal_.empty()) refusal_ = title;
  reporter_.error(id_ + ": " + title + "\n" + text);
  return next_notice_++;
}

MessageAnswer CliUiPort::message_box(const std::string& caption, const std::string& text,
                                     MessageButtons buttons, MessageIcon) {
  std::string shown = text;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  if (buttons == MessageButtons::ok_cancel && force_) {
    reporter_.error(id_ + ": " + caption + "\n" + shown + "\n(going on: --force)");
    return MessageAnswer::ok;
  }
  if (refusal_.empty()) refusal_ = caption;
  if (buttons == MessageButtons::ok_cancel) {
    reporter_.error(id_ + ": " + caption + "\n" + shown +
                    "\n(not programmed: --force programs the part that fits)");
    return MessageAnswer::cancel;
  }
  reporter_.error(id_ + ": " + caption + "\n" + shown);
  return MessageAnswer::ok;
}

std::int64_t& CliUiPort::deadline(EngineTimer) { return redraw_until_ns_; }

void CliUiPort::start_timer(EngineTimer timer, int ms) {
  deadline(timer) = clock_.monotonic_ns() + static_cast<std::int64_t>(ms) * 1'000'000;
}

void CliUiPort::stop_timer(EngineTimer timer) { deadline(timer) = -1; }

bool CliUiPort::timer_running(EngineTimer timer) {
  const std::int64_t until = deadline(timer);
  return until >= 0 && clock_.monotonic_ns() < until;
}

}  // namespace zobrin::cli
