#include "log_window.h"

#include <sys/time.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "log_format.h"

namespace {

// Lines reach the text control at most this often while the frame is shown.
constexpr long kFlushIntervalMs = 100;

}  // namespace

myLogWindow::myLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Verbose Information", false, false) {}

void myLogWindow::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
  // The toolkit's log window drops trace records too.
  if (level == wxLOG_Trace) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  pending_ += wxString::FromUTF8(zobrin::log_time_prefix(now.tv_sec, now.tv_usec).c_str());
  pending_ += msg;
  pending_ += '\n';
}

wxTextCtrl* myLogWindow::text_control() const {
  wxFrame* frame = GetFrame();
  if (!frame) return nullptr;
  for (wxWindow* child : frame->GetChildren())
    if (auto* text = wxDynamicCast(child, wxTextCtrl)) return text;
  return nullptr;
}

void myLogWindow::move_pending_to_control() {
  if (pending_.empty()) return;
  if (wxTextCtrl* text = text_control()) {
    text->AppendText(pending_);
    pending_.clear();
  }
  since_flush_.Start();
}

void myLogWindow::Flush() {
  wxFrame* frame = GetFrame();
  if (frame && frame->IsShown() && since_flush_.Time() >= kFlushIntervalMs)
    move_pending_to_control();
  wxLogWindow::Flush();
}

void myLogWindow::Show(bool show) {
  if (show) move_pending_to_control();
  wxLogWindow::Show(show);
}

wxString myLogWindow::text() const {
  wxTextCtrl* control = text_control();
  return (control ? control->GetValue() : wxString()) + pending_;
}
