/*
 * Converts names by way of UTF-16, which doubles as the validity check: malformed input yields
 * nullopt in either coding.
 */
#include "wide_text.h"
#include "wire_names.h"

namespace zobrin {

std::optional<std::string> name_to_wire(std::string_view name, NameCoding coding) {
  std::optional<std::wstring> wide = utf8_to_wide(name);
  if (!wide) return std::nullopt;
  if (coding == NameCoding::utf8) return std::string(name);
  return wide_to_code_page(*wide);
}

std::optional<std::string> name_from_wire(std::string_view wire, NameCoding coding) {
  if (coding == NameCoding::utf8) {
    // The wide form is discarded: the conversion serves only to test that the bytes are valid
    // UTF-8.
    if (!utf8_to_wide(wire)) return std::nullopt;
    return std::string(wire);
  }
  std::optional<std::wstring> wide = code_page_to_wide(wire);
  if (!wide) return std::nullopt;
  return wide_to_utf8(*wide);
}

}  // namespace zobrin
