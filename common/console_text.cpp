/*
 * Turns printf arguments into one complete string before write_text outputs it.
 */
#include "console_text.h"

#include <cstdarg>
#include <string>

#include "string_printf.h"

namespace zobrin {

bool print_text(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // text owns its characters, so args can end before the write.
  const std::string text = vformat_text(format, args);
  va_end(args);
  return write_text(stream, text);
}

}  // namespace zobrin
