// Firmware files on Windows: only a file on a disk, never a device behind a reserved name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "regular_file.h"

namespace zobrin {

std::FILE* open_regular_file(const std::string& path) {
  // The A call takes the name in the ANSI code page, as fopen would. A reserved device name
  // ("CON.elf", "COM1.hex") opens the device: only a file on a disk is kept, since reading the
  // console or a port would wait for input.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "rb");
  if (!f) ::_close(fd);  // closes the handle too
  return f;
}

}  // namespace zobrin
