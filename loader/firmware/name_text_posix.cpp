/*
 * Decodes the name one character at a time under the C library's current locale and re-encodes
 * each code point as UTF-8; one bad character refuses the whole name.
 */
#include <cwchar>

#include "name_text.h"

namespace zobrin {
namespace {

// The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<std::string> local_name_text(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text;
  std::mbstate_t state{};
  // glibc's wchar_t holds a whole code point, and the C locale takes only ASCII.
  while (!bytes.empty()) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, bytes.data(), bytes.size(), &state);
    // A sequence cut short by the end (-2) is as invalid as a malformed one (-1), since no more
    // bytes will follow.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0)
      return std::nullopt;
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    append_utf8(text, static_cast<char32_t>(c));
    bytes.remove_prefix(n);
  }
  return text;
}

}  // namespace zobrin
