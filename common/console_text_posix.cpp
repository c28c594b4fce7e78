/*
 * Hands the bytes to stdio unchanged; empty text counts as written.
 */
#include "console_text.h"

namespace zobrin {

bool write_text(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace zobrin
