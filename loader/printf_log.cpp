/*
 * Turns printf-style calls and sink lines into wxWidgets log messages, returning 0 when formatting
 * yields nothing.
 */
#include "printf_log.h"

#include <wx/log.h>

#include <string>

#include "log_format.h"

int printf_log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  auto text = zobrin::format_log_text(format, args);
  va_end(args);
  if (!text) return 0;
  if (wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
    wxLogMessage("%s", wxString::FromUTF8(text->c_str()));
  return 1;
}

namespace zobrin {

void PrintfLogSink::write_line(std::string_view line) {
  // Passed as an argument, so a percent sign in line stays plain text.
  printf_log("%s", std::string(line).c_str());
}

}  // namespace zobrin
