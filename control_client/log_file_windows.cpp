// The shared log file on Windows: a reparse point (link or junction) is never followed. Its
// folder is named through the wide calls: in the ANSI code page a TEMP outside it would name
// another folder, or none.
#include <windows.h>

#include <vector>

#include "client_platform.h"
#include "wide_text.h"

namespace zobrin::platform {

std::string temp_directory(std::size_t max_chars) {
  std::vector<wchar_t> dir(max_chars + 1);
  DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (n == 0 || n >= dir.size()) return "";
  return wide_to_utf8(std::wstring_view(dir.data(), n)).value_or("");
}

bool local_time(std::int64_t wall_ns, std::tm& out) {
  std::time_t seconds = static_cast<std::time_t>(wall_ns / 1'000'000'000);
  if (wall_ns < 0 && wall_ns % 1'000'000'000 != 0) --seconds;
  return localtime_s(&out, &seconds) == 0;
}

std::intptr_t log_open(const std::string& path, long long truncate_above) {
  std::optional<std::wstring> wide = file_call_path(path);
  if (!wide) return -1;
  HANDLE h =
      CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
  // Both utilities may write at once. A handle with append access writes each piece at the end
  // in one step (seeking first would let the other writer in between); reopened from the
  // checked handle, so it is the checked file. Reading access is only for the lock below.
  HANDLE append = ReOpenFile(h, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OPEN_REPARSE_POINT);
  CloseHandle(h);
  if (append == INVALID_HANDLE_VALUE) return -1;
  return reinterpret_cast<std::intptr_t>(append);
}

bool log_write(std::intptr_t handle, const char* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  // Writers also take turns on a lock of the last byte of the range, for systems whose append
  // is not one step (wine's is not).
  OVERLAPPED lock_at{};
  lock_at.Offset = 0xFFFFFFFE;
  lock_at.OffsetHigh = 0xFFFFFFFF;
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at);
  DWORD written = 0;
  const bool ok =
      WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  if (locked) UnlockFileEx(h, 0, 1, 0, &lock_at);
  return ok;
}

void log_flush(std::intptr_t handle) { FlushFileBuffers(reinterpret_cast<HANDLE>(handle)); }

void log_close(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace zobrin::platform
