// The local encoding on Linux: the user's locale, the bytes the file system holds names in.
#include "local_text.h"

namespace zobrin {

std::optional<std::string> to_local(const wxString& text) {
  if (text.empty()) return std::string();
  wxCharBuffer buffer = text.mb_str(wxConvLibc);
  if (!buffer.data() || buffer.length() == 0) return std::nullopt;
  return std::string(buffer.data(), buffer.length());
}

std::optional<wxString> from_local(std::string_view bytes) {
  if (bytes.empty()) return wxString();
  // The names cross the wire as C strings: nothing after a NUL is part of them.
  const std::string text(bytes.substr(0, bytes.find('\0')));
  if (text.empty()) return wxString();
  wxString converted(text.c_str(), wxConvLibc);
  if (converted.empty()) return std::nullopt;
  return converted;
}

}  // namespace zobrin
