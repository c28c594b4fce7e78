// A firmware file's name parts as text: the settings keep names as UTF-8, while the readers and
// the control port take the bytes of the local encoding (the user's locale on POSIX, UTF-8 on
// Windows, whose readers use the wide calls).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zobrin {

// The UTF-8 text of bytes of the local encoding, up to the first NUL (names cross the control
// port as C strings); nullopt when they are not valid there. Empty bytes are empty text.
std::optional<std::string> local_name_text(std::string_view bytes);

}  // namespace zobrin
