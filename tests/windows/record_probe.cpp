// Stands in for a program that another starts and waits for: writes its command line's words
// (as the wide command line has them, in UTF-8), one a line, to record.txt beside itself, prints
// one line on standard output and one on standard error, and ends with the number in status.txt
// beside itself (0 without one), so that the caller's hand-over can be checked whole.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return 120;
  std::wstring dir(self, n);
  dir.erase(dir.find_last_of(L'\\') + 1);

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 121;
  std::FILE* record = _wfopen((dir + L"record.txt").c_str(), L"wb");
  if (!record) return 122;
  for (int i = 0; i < argc; ++i) std::fprintf(record, "%s\n", utf8(argv[i]).c_str());
  if (std::fclose(record) != 0) return 123;
  LocalFree(argv);

  int status = 0;
  if (std::FILE* f = _wfopen((dir + L"status.txt").c_str(), L"rb")) {
    if (std::fscanf(f, "%d", &status) != 1) status = 124;
    std::fclose(f);
  }
  std::printf("record_probe: on standard output\n");
  std::fprintf(stderr, "record_probe: on standard error\n");
  return status;
}
