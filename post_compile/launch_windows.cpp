// Starting the loader through the shell and running the reboot utility on Windows. Names are
// UTF-8 here and reach the system through the wide calls, exactly as typed.
// windows.h first: the shell's header builds on it.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "post_compile.h"
#include "wide_text.h"

namespace zobrin {
namespace {

// The system's words for error, without their line end.
std::string system_message(DWORD error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n);
}

bool full_path(const std::string& path, std::string& full, std::string& problem) {
  std::optional<std::wstring> wide = path.empty() ? std::wstring(L".") : utf8_to_wide(path);
  if (!wide) {
    problem = "it is not valid text";
    return false;
  }
  std::wstring wide_full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(wide_full.size()),
                               wide_full.data(), nullptr);
    if (n == 0) {
      problem = system_message(GetLastError());
      return false;
    }
    if (n < wide_full.size()) {
      wide_full.resize(n);
      break;
    }
    wide_full.assign(n, L'\0');  // n counts the terminating zero here
  }
  std::optional<std::string> utf8 = wide_to_utf8(wide_full);
  if (!utf8) {
    problem = "its full path is not valid text";
    return false;
  }
  full = std::move(*utf8);
  return true;
}

// Ctrl+C reaches every program on the console: the reboot utility decides what it means, and
// this one waits for its status.
BOOL WINAPI leave_to_child(DWORD) { return TRUE; }

class WindowsLaunchHost : public LaunchHost {
 public:
  ~WindowsLaunchHost() override {
    if (started_ != nullptr) CloseHandle(started_);
  }
  char path_separator() const override { return '\\'; }
  const char* program_suffix() const override { return ".exe"; }

  bool full_directory(const std::string& path, std::string& full, std::string& problem) override {
    return full_path(path, full, problem);
  }

  bool file_exists(const std::string& path) override {
    std::optional<std::wstring> wide = file_call_path(path);
    if (!wide) return false;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool start_detached(const std::string& path) override {
    std::optional<std::wstring> wide = utf8_to_wide(path);
    if (!wide) return false;
    // As ShellExecuteW starts it, keeping the process's handle: a loader slow to answer is
    // waited for only while it runs.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide->c_str();
    info.lpParameters = L"";
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info) != FALSE;
    if (started_ != nullptr) CloseHandle(started_);
    // None when the shell handed the file to a process already running.
    started_ = info.hProcess;
    return started && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
  }

  long running_loader_pid() override {
    if (started_ == nullptr || WaitForSingleObject(started_, 0) != WAIT_TIMEOUT) return 0;
    return static_cast<long>(GetProcessId(started_));
  }

  bool run_reboot(const std::string& path, int& status) override {
    std::optional<std::wstring> program = utf8_to_wide(path);
    // Written so that the reboot utility's runtime reads back its path as one argument, even
    // with spaces in it or a segment such as "-v".
    std::optional<std::wstring> command_line = utf8_to_wide(quote_windows_argument(path));
    if (!program || !command_line) return false;
    // Its output goes where ours goes, in order: the same console and the same handles.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE* slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int i = 0; i < 3; ++i) {
      HANDLE h = GetStdHandle(kinds[i]);
      if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      *slots[i] = h;
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program->c_str(), command_line->data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child))
      return false;
    CloseHandle(child.hThread);
    SetConsoleCtrlHandler(leave_to_child, TRUE);
    DWORD code = 1;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.hProcess, &code))
      code = 1;
    CloseHandle(child.hProcess);
    SetConsoleCtrlHandler(leave_to_child, FALSE);
    // Returned from main as it is, the status reaches our caller whole (0xC000013A included).
    status = static_cast<int>(code);
    return true;
  }

 private:
  HANDLE started_ = nullptr;  // the loader start_detached started
};

}  // namespace

std::unique_ptr<LaunchHost> make_launch_host() { return std::make_unique<WindowsLaunchHost>(); }

}  // namespace zobrin
