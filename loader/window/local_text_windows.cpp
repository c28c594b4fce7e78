// The local encoding on Windows is UTF-8: the file readers hand names to the wide calls, so
// every name the toolkit holds has its form there (the ANSI code page lacks most characters).
#include "local_text.h"

namespace zobrin {

std::optional<std::string> to_local(const wxString& text) {
  if (text.empty()) return std::string();
  wxScopedCharBuffer buffer = text.utf8_str();
  if (!buffer.data() || buffer.length() == 0) return std::nullopt;
  return std::string(buffer.data(), buffer.length());
}

wxString decode_local(const std::string& text) {
  return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace zobrin
