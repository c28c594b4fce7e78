// Tells whether a program file is in use, as the installer finds out: Windows refuses to open
// the file of a running program for writing.
//   in_use_probe FILE   status 0 when FILE is refused for writing, 1 when it opens, 2 when it
//                       cannot be opened for another reason (such as not being there)
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE h =
      CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? 0 : 2;
  }
  CloseHandle(h);
  return 1;
}
