#include <windows.h>
// windows.h first.
#include <io.h>

#include <algorithm>
#include <string>

#include "console_text.h"

namespace zobrin {
namespace {

// The console behind stream, or nullptr when it is a file, a pipe or nothing.
HANDLE console_of(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const intptr_t os = _get_osfhandle(fd);
  if (os == -1 || os == -2) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool write_text(std::FILE* stream, std::string_view text) {
  HANDLE console = console_of(stream);
  if (console == nullptr) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // What the stream holds goes first, so that the lines keep their order.
  std::fflush(stream);
  if (text.empty()) return true;
  // Without MB_ERR_INVALID_CHARS a stray byte becomes U+FFFD instead of failing the whole line.
  const int in = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), in, wide.data(), n);
  // Older consoles refuse a single write much larger than this.
  constexpr DWORD kChunk = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kChunk, wide.size() - at));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, want, &written, nullptr) || written == 0)
      return false;
    at += written;
  }
  return true;
}

}  // namespace zobrin
