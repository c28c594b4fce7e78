// Firmware files on Windows: only a file on a disk, never a device behind a reserved name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "regular_file.h"
#include "wide_text.h"

namespace zobrin {

namespace {

// A handle for reading the file on a disk that path names; INVALID_HANDLE_VALUE otherwise.
HANDLE open_disk_file(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  std::optional<std::wstring> wide = file_call_path(path);
  if (!wide) return INVALID_HANDLE_VALUE;
  // A reserved device name ("CON.elf", "COM1.hex") opens the device: only a file on a disk is
  // kept, since reading the console or a port would wait for input.
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

std::FILE* open_regular_file(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = open_disk_file(path, info);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "rb");
  if (!f) ::_close(fd);  // closes the handle too
  return f;
}

std::int64_t open_file_size(std::FILE* f) {
  LARGE_INTEGER size;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t regular_file_mtime(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = open_disk_file(path, info);
  if (h == INVALID_HANDLE_VALUE) return 0;
  ::CloseHandle(h);
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace zobrin
