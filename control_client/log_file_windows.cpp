// The shared log file on Windows: a reparse point (link or junction) is never followed.
#include <windows.h>

#include "client_platform.h"

namespace zobrin::platform {

std::string temp_directory() {
  char dir[974];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) return "";
  return std::string(dir, n);
}

bool local_time(std::int64_t wall_ns, std::tm& out) {
  std::time_t seconds = static_cast<std::time_t>(wall_ns / 1'000'000'000);
  if (wall_ns < 0 && wall_ns % 1'000'000'000 != 0) --seconds;
  return localtime_s(&out, &seconds) == 0;
}

std::intptr_t log_open(const std::string& path, long long truncate_above) {
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(h);
    return -1;
  }
  long long size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > truncate_above) {
    LARGE_INTEGER zero{};
    if (SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
  return reinterpret_cast<std::intptr_t>(h);
}

bool log_write(std::intptr_t handle, const char* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER zero{};
  // Both utilities may write at once: every line goes to the current end.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return false;
  DWORD written = 0;
  return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

void log_flush(std::intptr_t handle) { FlushFileBuffers(reinterpret_cast<HANDLE>(handle)); }

void log_close(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace zobrin::platform
