#include "log_format.h"

#include "string_printf.h"

namespace zobrin {

std::optional<std::string> format_log_text(const char* format, std::va_list args) {
  std::string text = vformat_text(format, args);
  // The line's limit, counted before the line breaks go: a text over it is dropped whole.
  if (text.empty() || text.size() > static_cast<std::size_t>(kLogTextMax)) return std::nullopt;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string log_time_prefix(std::time_t seconds, long microseconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char clock[64];
  std::size_t n = std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return std::string(clock, n) + format_text(".%03d: ", static_cast<int>(microseconds / 1000));
}

}  // namespace zobrin
