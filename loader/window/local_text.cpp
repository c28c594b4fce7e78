#include "local_text.h"

#include <clocale>

namespace zobrin {

void adopt_user_locale() { std::setlocale(LC_CTYPE, ""); }

std::optional<wxString> from_local(std::string_view bytes) {
  // The names cross the wire as C strings: nothing after a NUL is part of them.
  const std::string text(bytes.substr(0, bytes.find('\0')));
  if (text.empty()) return wxString();
  wxString converted = decode_local(text);
  if (converted.empty()) return std::nullopt;
  return converted;
}

wxString shown_text(std::string_view bytes) {
  if (std::optional<wxString> local = from_local(bytes)) return *local;
  wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
  if (!utf8.empty()) return utf8;
  wxString shown;
  for (char c : bytes)
    shown += static_cast<unsigned char>(c) < 0x80 ? wxUniChar(c) : wxUniChar(0xFFFD);
  return shown;
}

}  // namespace zobrin
