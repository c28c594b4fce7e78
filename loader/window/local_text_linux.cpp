// The local encoding on Linux: the user's locale, the bytes the file system holds names in.
#include "local_text.h"

namespace zobrin {

std::optional<std::string> to_local(const wxString& text) {
  if (text.empty()) return std::string();
  wxCharBuffer buffer = text.mb_str(wxConvLibc);
  if (!buffer.data() || buffer.length() == 0) return std::nullopt;
  return std::string(buffer.data(), buffer.length());
}

wxString decode_local(const std::string& text) { return wxString(text.c_str(), wxConvLibc); }

}  // namespace zobrin
