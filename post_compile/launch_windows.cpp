// Starting the loader through the shell and handing over to the reboot utility on Windows.
// windows.h first: the shell's header builds on it.
#include <windows.h>

#include <process.h>
#include <shellapi.h>

#include <string>

#include "post_compile.h"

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

// The narrow names the command line gave are in the system code page; the working directory
// is known in full only as wide text, and may hold characters that code page has not.
bool full_path(const std::string& path, std::string& full, std::string& problem) {
  std::wstring wide = L".";
  if (!path.empty()) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                                static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) {
      problem = "it is not text of the system code page";
      return false;
    }
    wide.assign(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), n);
  }
  std::wstring wide_full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(wide_full.size()), wide_full.data(),
                               nullptr);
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
  BOOL lost = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_full.data(),
                              static_cast<int>(wide_full.size()), nullptr, 0, nullptr, &lost);
  if (n <= 0 || lost) {
    problem = "its full path has characters the system code page cannot hold";
    return false;
  }
  full.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_full.data(),
                      static_cast<int>(wide_full.size()), full.data(), n, nullptr, &lost);
  return true;
}

class WindowsLaunchHost : public LaunchHost {
 public:
  char path_separator() const override { return '\\'; }
  const char* program_suffix() const override { return ".exe"; }

  bool full_directory(const std::string& path, std::string& full, std::string& problem) override {
    return full_path(path, full, problem);
  }

  bool start_detached(const std::string& path) override {
    HINSTANCE r = ShellExecuteA(nullptr, "open", path.c_str(), "", nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
  }

  bool replace_process(const std::string& path) override {
    // The runtime joins the arguments with spaces into one command line, so a path with spaces
    // (or a segment such as "-v") would reach the reboot utility as several arguments.
    const std::string argument = quote_windows_argument(path);
    const char* argv[] = {argument.c_str(), nullptr};
    _execv(path.c_str(), argv);
    return false;
  }
};

}  // namespace

std::unique_ptr<LaunchHost> make_launch_host() { return std::make_unique<WindowsLaunchHost>(); }

}  // namespace zobrin
