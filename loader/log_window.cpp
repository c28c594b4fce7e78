#include "log_window.h"

#include <sys/time.h>

#include "log_format.h"

namespace {

// The line is the time prefix and the text alone: no toolkit time stamp, no level word.
class PlainLogFormatter : public wxLogFormatter {
 public:
  wxString Format(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) const override {
    return msg;
  }
};

}  // namespace

myLogWindow::myLogWindow(wxWindow* parent)
    : wxLogWindow(parent, "Verbose Information", false, false) {
  delete SetFormatter(new PlainLogFormatter);
}

void myLogWindow::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
  timeval now{};
  gettimeofday(&now, nullptr);
  wxString line =
      wxString::FromUTF8(zobrin::log_time_prefix(now.tv_sec, now.tv_usec).c_str()) + msg;
  wxLogWindow::DoLogRecord(level, line, info);
}
