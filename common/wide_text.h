// Names between the forms Windows knows them in. Inside the programs a name is UTF-8; the wide
// calls take UTF-16, and the ANSI code page is what older peers of the control port speak.
// Windows only (wide_text_windows.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zobrin {

// Returns utf8 as UTF-16; nullopt when it is not valid UTF-8.
std::optional<std::wstring> utf8_to_wide(std::string_view utf8);

// Returns wide as UTF-8; nullopt when it holds an unpaired surrogate.
std::optional<std::string> wide_to_utf8(std::wstring_view wide);

// Returns wide in the system's ANSI code page, only when that carries every character exactly
// (no look-alike, no default character, and the bytes read back the same); else nullopt.
std::optional<std::string> wide_to_code_page(std::wstring_view wide);

// Returns bytes of the system's ANSI code page as UTF-16; nullopt when they are not valid there.
std::optional<std::wstring> code_page_to_wide(std::string_view bytes);

// Returns path fit for the wide file calls however long it is: a path of MAX_PATH characters or
// more made absolute and given the "\\?\" prefix (which the calls take without a length limit),
// anything else unchanged.
std::wstring file_call_path(const std::wstring& path);

// The same for a UTF-8 path; nullopt when it is not valid UTF-8.
std::optional<std::wstring> file_call_path(std::string_view utf8);

}  // namespace zobrin
