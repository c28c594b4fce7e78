// Starts a program the way a command prompt starts a window program: on the prompt's console
// (a new one here), with no standard handles of its own. Prints what the program wrote on that
// console, line by line, then "status N" with its exit status.
//   console_probe PROGRAM [ARGUMENT...]
#include <windows.h>

#include <string>

namespace {

void put(HANDLE out, const std::string& text) {
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Where this probe's own answer goes, kept before the new console replaces the handles.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 2;
  HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return 2;
  // Wide enough that no line of a help text wraps.
  SetConsoleScreenBufferSize(console, COORD{200, 300});
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " \"" : "\"") + std::string(argv[i]) + "\"";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &child))
    return 2;
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return 2;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::string line(info.dwSize.X, ' ');
    DWORD n = 0;
    ReadConsoleOutputCharacterA(console, line.data(), info.dwSize.X, COORD{0, y}, &n);
    line.resize(n);
    line.erase(line.find_last_not_of(' ') + 1);
    if (y < info.dwCursorPosition.Y || !line.empty()) put(out, line + "\n");
  }
  put(out, "status " + std::to_string(status) + "\n");
  return 0;
}
