/*
 * Answers the first --help or --version met in argument order, so the earlier one wins when both
 * are given; the argc and argv form only builds the vector.
 */
#include "help_version.h"

#include <cstdio>

#include "console_text.h"
#include "zobrin_build_settings.h"

namespace zobrin {

int answer_help_or_version(const std::vector<std::string>& args, const char* program,
                           const char* help_text, std::FILE* out) {
  for (const std::string& arg : args) {
    if (arg == "--help") {
      write_text(out, help_text);
      // Buffered output may fail only when flushed, so the flush result decides the exit status.
      return std::fflush(out) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      print_text(out, "%s %s\n", program, build::kVersionText);
      return std::fflush(out) == 0 ? 0 : 1;
    }
  }
  return -1;
}

int answer_help_or_version(int argc, char** argv, const char* program, const char* help_text,
                           std::FILE* out) {
  return answer_help_or_version(std::vector<std::string>(argv + 1, argv + argc), program, help_text,
                                out);
}

}  // namespace zobrin
