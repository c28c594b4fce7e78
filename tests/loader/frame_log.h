// The text of a main window's verbose log, for assertions and for failure reports.
#pragma once
#include <wx/wx.h>

#include "log_window.h"
#include "zobrin.h"

inline wxString frame_log_text(MyFrame* frame) {
  return frame && frame->log_window() ? frame->log_window()->text() : wxString();
}
