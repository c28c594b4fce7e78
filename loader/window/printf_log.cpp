#include "printf_log.h"

#include <wx/log.h>

#include <string>

#include "log_format.h"

namespace {

// Lines carry bytes from files and remote clients as they came; a line that is not UTF-8 is
// read in the local encoding, and failing that byte for byte, so that nothing is lost.
wxString log_string(const std::string& text) {
  wxString line = wxString::FromUTF8(text.data(), text.size());
  if (line.empty()) line = wxString(text.data(), wxConvLibc, text.size());
  if (line.empty()) line = wxString(text.data(), wxConvISO8859_1, text.size());
  return line;
}

}  // namespace

int printf_log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  auto text = zobrin::format_log_text(format, args);
  va_end(args);
  if (!text) return 0;
  if (wxLog::IsEnabled() && wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
    wxLogMessage("%s", log_string(*text));
  return 1;
}

namespace zobrin {

void PrintfLogSink::write_line(std::string_view line) {
  printf_log("%s", std::string(line).c_str());
}

}  // namespace zobrin
