// The text of a main window's verbose log, for assertions and for failure reports.
#pragma once
#include <wx/textctrl.h>
#include <wx/wx.h>

#include "log_window.h"
#include "zobrin.h"

inline wxString frame_log_text(MyFrame* frame) {
  if (!frame || !frame->log_window() || !frame->log_window()->GetFrame()) return "";
  for (wxWindow* child : frame->log_window()->GetFrame()->GetChildren())
    if (auto* text = wxDynamicCast(child, wxTextCtrl)) return text->GetValue();
  return "";
}
