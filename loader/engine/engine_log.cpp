/*
 * Formats a printf-style line and passes it to the context's log sink, writing nothing when
 * formatting yields no text.
 */
#include "engine_log.h"

#include <cstdarg>

#include "engine.h"
#include "log_format.h"

namespace zobrin {

void engine_log(EngineContext& ctx, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::optional<std::string> text = format_log_text(format, args);
  va_end(args);
  if (text) ctx.log.write_line(*text);
}

}  // namespace zobrin
