#include <windows.h>

#include <shellapi.h>

#include "program_args.h"
#include "wide_text.h"

namespace zobrin {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Cannot happen short of memory: the runtime's reading is what is left.
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    if (std::optional<std::string> utf8 = wide_to_utf8(wide[i])) {
      args.push_back(std::move(*utf8));
      continue;
    }
    // An unpaired surrogate, which no name a user typed holds: that one becomes U+FFFD.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string lossy(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, lossy.data(), n, nullptr, nullptr);
    lossy.pop_back();
    args.push_back(std::move(lossy));
  }
  LocalFree(wide);
  return args;
}

}  // namespace zobrin
