// The verbose log window: the toolkit's log frame, each line prefixed with the time of day.
#pragma once
#include <wx/log.h>

class myLogWindow : public wxLogWindow {
 public:
  explicit myLogWindow(wxWindow* parent);

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};
