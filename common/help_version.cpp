#include "help_version.h"

#include <cstdio>
#include <cstring>

#include "zobrin_build_settings.h"

namespace zobrin {

int answer_help_or_version(int argc, char** argv, const char* program, const char* help_text,
                           std::FILE* out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(help_text, out);
      return std::fflush(out) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fprintf(out, "%s %s\n", program, build::kVersionText);
      return std::fflush(out) == 0 ? 0 : 1;
    }
  }
  return -1;
}

}  // namespace zobrin
