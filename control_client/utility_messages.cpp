/*
 * Turns one message row and its printf arguments into console output and, for logged rows, an
 * entry in the client's log.
 */
#include "utility_messages.h"

#include "console_text.h"
#include "string_printf.h"

namespace zobrin {

UtilityReporter::UtilityReporter(ControlClient& client, std::FILE* out, std::FILE* err)
    : client_(client), out_(out), err_(err) {}

std::FILE* UtilityReporter::stream(Shown shown) const {
  switch (shown) {
    case Shown::out:
      return out_;
    case Shown::err:
      return err_;
    case Shown::verbose:
      return verbose_ ? out_ : nullptr;
    case Shown::nowhere:
      break;
  }
  return nullptr;
}

void UtilityReporter::report(const UtilityMessage& message, ...) {
  std::va_list args;
  va_start(args, message);
  vreport(message, args);
  va_end(args);
}

void UtilityReporter::vreport(const UtilityMessage& message, std::va_list args) {
  // Formatted once, before either use: args is spent after one pass, and both the stream and the
  // log need the text.
  const std::string text = vformat_text(message.format, args);

  if (std::FILE* to = stream(message.shown)) {
    write_text(to, text);
    if (message.notice) write_text(to, message.notice());
    std::fflush(to);
  }
  // The finished text goes through "%s" so that a percent sign brought in by an argument is not
  // read as a conversion.
  if (message.logged) client_.utility_log("%s", text.c_str());
}

void UtilityReporter::write(std::string_view text) {
  write_text(out_, text);
  std::fflush(out_);
}

void UtilityReporter::write_verbose(std::string_view text) {
  if (verbose_) write(text);
}

void UtilityReporter::flush() {
  std::fflush(out_);
  std::fflush(err_);
}

}  // namespace zobrin
