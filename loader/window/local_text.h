// Text between the toolkit's strings and the bytes of the local multibyte encoding, which the
// file readers and the log's names speak: the user's locale on Linux, UTF-8 on Windows (whose
// file readers use the wide calls).
#pragma once
#include <wx/string.h>

#include <optional>
#include <string>
#include <string_view>

namespace zobrin {

// Takes the user's character encoding (LC_CTYPE from the environment). Numbers, and so every
// formatted log line, stay in the C conventions. Without a usable locale the C one remains:
// names outside ASCII then cannot be converted and count as unreadable.
void adopt_user_locale();

// The text in the local encoding; nullopt when a character has no form there.
std::optional<std::string> to_local(const wxString& text);

// Bytes of the local encoding as text; nullopt when they are not valid in it.
std::optional<wxString> from_local(std::string_view bytes);

// The platform's reading of bytes of the local encoding (no NUL among them); empty when they
// are not valid in it. from_local's part in local_text_linux.cpp / local_text_windows.cpp.
wxString decode_local(const std::string& text);

// For showing only: the local reading, else UTF-8, else every byte outside ASCII as U+FFFD.
wxString shown_text(std::string_view bytes);

}  // namespace zobrin
