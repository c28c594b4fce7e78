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

std::optional<wxString> from_local(std::string_view bytes) {
  if (bytes.empty()) return wxString();
  // The names cross the wire as C strings: nothing after a NUL is part of them.
  const std::string text(bytes.substr(0, bytes.find('\0')));
  if (text.empty()) return wxString();
  wxString converted = wxString::FromUTF8(text.data(), text.size());
  if (converted.empty()) return std::nullopt;
  return converted;
}

}  // namespace zobrin
