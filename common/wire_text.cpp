/*
 * Both public functions walk the bytes front to back through utf8_sequence, which needs non-empty
 * input: is_utf8 stops at the first 0, text_to_wire substitutes and goes on.
 */
#include "wire_names.h"

namespace zobrin {
namespace {

// Length of the well-formed UTF-8 sequence at the front of bytes, 0 when there is none.
std::size_t utf8_sequence(std::string_view bytes) {
  // Plain char may be signed, which would make bytes from 0x80 up negative in the comparisons.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range (RFC 3629's table)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would decode to the surrogate U+D800.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede at(1): a sequence cut off at the end counts as malformed.
  if (bytes.size() < n) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string text_to_wire(std::string_view text, NameCoding coding) {
  if (coding != NameCoding::utf8) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = utf8_sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so E2 82 41 becomes two U+FFFD and the "A" survives.
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace zobrin
