#include <windows.h>

#include "name_text.h"

namespace zobrin {

std::optional<std::string> local_name_text(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty()) return std::string();
  // The local encoding is UTF-8 here: valid bytes are their own text.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, 0) == 0)
    return std::nullopt;
  return std::string(bytes);
}

}  // namespace zobrin
