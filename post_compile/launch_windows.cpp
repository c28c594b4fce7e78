// Starting the loader through the shell and handing over to the reboot utility on Windows.
#include <windows.h>
#include <shellapi.h>
#include <process.h>

#include "post_compile.h"

namespace zobrin {

char path_separator() { return '\\'; }
const char* program_suffix() { return ".exe"; }

bool start_detached(const std::string& path) {
  HINSTANCE r = ShellExecuteA(nullptr, "open", path.c_str(), "", nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

void replace_process(const std::string& path) {
  const char* argv[] = {path.c_str(), nullptr};
  _execv(path.c_str(), argv);
}

}  // namespace zobrin
