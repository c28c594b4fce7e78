// The verbose log window: the toolkit's log frame, each line prefixed with the time of day.
#pragma once
#include <wx/log.h>
#include <wx/stopwatch.h>

class myLogWindow : public wxLogWindow {
 public:
  explicit myLogWindow(wxWindow* parent);

  // Shows the log frame with every line so far.
  void Show(bool show = true);
  // Every line so far, shown or not yet, each ended by a line feed.
  wxString text() const;
  // Moves waiting lines into the frame's text while it is on screen (the toolkit calls this
  // when the application goes idle).
  void Flush() override;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

 private:
  class wxTextCtrl* text_control() const;
  void move_pending_to_control();

  // Lines not yet in the text control. A text control's cost per append grows with what it
  // holds, and a hidden one still costs on every idle round, so lines wait here while the frame
  // is hidden and are added in batches while it is shown.
  wxString pending_;
  wxStopWatch since_flush_;
};
