// Starting the loader through the shell and handing over to the reboot utility on Windows. Names
// are UTF-8 here and reach the system through the wide calls, exactly as typed. windows.h first:
// the shell's header builds on it.
#include <windows.h>

#include <process.h>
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

class WindowsLaunchHost : public LaunchHost {
 public:
  char path_separator() const override { return '\\'; }
  const char* program_suffix() const override { return ".exe"; }

  bool full_directory(const std::string& path, std::string& full, std::string& problem) override {
    return full_path(path, full, problem);
  }

  bool start_detached(const std::string& path) override {
    std::optional<std::wstring> wide = utf8_to_wide(path);
    if (!wide) return false;
    HINSTANCE r = ShellExecuteW(nullptr, L"open", wide->c_str(), L"", nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
  }

  bool replace_process(const std::string& path) override {
    // The runtime joins the arguments with spaces into one command line, so a path with spaces
    // (or a segment such as "-v") would reach the reboot utility as several arguments.
    std::optional<std::wstring> program = utf8_to_wide(path);
    std::optional<std::wstring> argument = utf8_to_wide(quote_windows_argument(path));
    if (!program || !argument) return false;
    const wchar_t* argv[] = {argument->c_str(), nullptr};
    _wexecv(program->c_str(), argv);
    return false;
  }
};

}  // namespace

std::unique_ptr<LaunchHost> make_launch_host() { return std::make_unique<WindowsLaunchHost>(); }

}  // namespace zobrin
