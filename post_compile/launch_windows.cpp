// Starting the loader through the shell and handing over to the reboot utility on Windows.
// windows.h first: the shell's header builds on it.
#include <windows.h>

#include <process.h>
#include <shellapi.h>

#include "post_compile.h"

namespace zobrin {
namespace {

class WindowsLaunchHost : public LaunchHost {
 public:
  char path_separator() const override { return '\\'; }
  const char* program_suffix() const override { return ".exe"; }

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
