#include "log_format.h"

#include <cstdio>

namespace zobrin {

std::optional<std::string> format_log_text(const char* format, std::va_list args) {
  char buffer[kLogTextMax + 1];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n <= 0 || n > kLogTextMax) return std::nullopt;
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) --n;
  if (n == 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> format_log_text_f(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  auto text = format_log_text(format, args);
  va_end(args);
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
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03d: ", static_cast<int>(microseconds / 1000));
  return std::string(clock, n) + millis;
}

}  // namespace zobrin
