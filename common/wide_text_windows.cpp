#include <windows.h>

#include "wide_text.h"

namespace zobrin {

namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

int length(std::size_t n) { return n > 0x7fffffff ? -1 : static_cast<int>(n); }

}  // namespace

std::optional<std::wstring> utf8_to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int in = length(utf8.size());
  if (in < 0) return std::nullopt;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), n);
  return wide;
}

std::optional<std::string> wide_to_utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int in = length(wide.size());
  if (in < 0) return std::nullopt;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), in, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), in, utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}

std::optional<std::string> wide_to_code_page(std::wstring_view wide) {
  // A system whose ANSI code page is UTF-8 carries everything; the flags below are refused there.
  if (GetACP() == CP_UTF8) return wide_to_utf8(wide);
  if (wide.empty()) return std::string();
  const int in = length(wide.size());
  if (in < 0) return std::nullopt;
  // Without WC_NO_BEST_FIT_CHARS "ł" would become "l", and another folder's file be read.
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), in, nullptr, 0,
                                    nullptr, &defaulted);
  if (n <= 0 || defaulted) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), in, bytes.data(), n, nullptr,
                      &defaulted);
  // Some code pages map a character to bytes that read back as another one.
  std::optional<std::wstring> back = code_page_to_wide(bytes);
  if (defaulted || !back || *back != wide) return std::nullopt;
  return bytes;
}

std::optional<std::wstring> code_page_to_wide(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int in = length(bytes.size());
  if (in < 0) return std::nullopt;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), in, wide.data(), n);
  return wide;
}

std::wstring file_call_path(const std::wstring& path) {
  if (path.size() < MAX_PATH || path.starts_with(kVerbatimPrefix) ||
      path.starts_with(kDevicePrefix))
    return path;
  // The prefix turns off the calls' own clean-up of the name ("." and ".." segments, "/"), so
  // the name is made absolute and cleaned up here first, as the calls would have done.
  std::wstring full(path.size() + 1, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.assign(n, L'\0');  // n counts the terminating zero here
  }
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\')
    return std::wstring(kVerbatimPrefix) + L"UNC" + full.substr(1);
  return std::wstring(kVerbatimPrefix) + full;
}

std::optional<std::wstring> file_call_path(std::string_view utf8) {
  std::optional<std::wstring> wide = utf8_to_wide(utf8);
  if (!wide) return std::nullopt;
  return file_call_path(*wide);
}

}  // namespace zobrin
