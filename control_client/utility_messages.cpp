/*
 * Formats each message once, then sends the text to the stream its row selects and, independently
 * of that, to the client's log. Everything written to a stream is flushed straight away.
 */
#include "utility_messages.h"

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
  const std::string text = vformat_text(message.format, args);

  if (std::FILE* to = stream(message.shown)) {
    std::fwrite(text.data(), 1, text.size(), to);
    if (message.notice) {
      // Called only when the message shows, so a hidden message never runs its notice function.
      const std::string notice = message.notice();
      std::fwrite(notice.data(), 1, notice.size(), to);
    }
    std::fflush(to);
  }
  // Outside the stream test, so hidden messages can still be logged; the fixed format keeps
  // percent signs in text from being read as conversions.
  if (message.logged) client_.utility_log("%s", text.c_str());
}

void UtilityReporter::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out_);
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
