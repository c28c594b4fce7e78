// Starts a program the way a command prompt starts a window program: on the prompt's console
// (a new one here), with no standard handles of its own; with -c, as it starts a console
// program: with the console as its standard handles. Prints what the program wrote on that
// console, line by line, as UTF-8 read back from the console's wide characters, then "status N"
// with its exit status. The arguments reach the program as typed (wide, never through the ANSI
// code page).
//   console_probe [-c] PROGRAM [ARGUMENT...]
#include <windows.h>
// windows.h first.
#include <shellapi.h>

#include <string>

namespace {

void put(HANDLE out, const std::string& text) {
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  const bool console_program = argc > 1 && std::wstring(argv[1]) == L"-c";
  const int first = console_program ? 2 : 1;
  if (argc <= first) return 2;
  // Where this probe's own answer goes, kept before the new console replaces the handles.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 2;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return 2;
  // Wide enough that no line of a help text wraps.
  SetConsoleScreenBufferSize(console, COORD{200, 300});
  std::wstring command;
  for (int i = first; i < argc; ++i)
    command += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  if (!console_program) start.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &child))
    return 2;
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 2;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring line(info.dwSize.X, L' ');
    DWORD n = 0;
    ReadConsoleOutputCharacterW(console, line.data(), info.dwSize.X, COORD{0, y}, &n);
    line.resize(n);
    line.erase(line.find_last_not_of(L' ') + 1);
    if (y < info.dwCursorPosition.Y || !line.empty()) put(out, utf8(line) + "\n");
  }
  put(out, "status " + std::to_string(status) + "\n");
  return 0;
}
