/*
 * Checks how log text is formatted, trimmed and limited in length, and how the time prefix is
 * built. log_text turns its variadic arguments into the va_list that format_log_text takes; an
 * empty optional means that there is no line to log.
 */
#include "log_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zobrin {
namespace {

// The arguments as printf_log and engine_log hand them on.
std::optional<std::string> log_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::optional<std::string> log_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  auto text = format_log_text(format, args);
  va_end(args);
  return text;
}

TEST(LogFormat, TrailingLineBreaksGoAndInnerOnesStay) {
  struct Case {
    const char* text;
    std::optional<std::string> line;
  } cases[] = {
      {"abc\n\n", "abc"},     {"abc\r\n", "abc"},       {"a\nb\r\n", "a\nb"},
      {"\r\n", std::nullopt}, {"\n\n\n", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text("%s", c.text), c.line) << c.text;
}

TEST(LogFormat, LongestTextIsKeptWholeAndOneMoreIsDropped) {
  // 2046 characters is the longest text that passes; a longer one is dropped whole, not shortened.
  std::string fits(2046, 'x');
  std::string too_long(2047, 'x');
  EXPECT_EQ(log_text("%s", fits.c_str()), fits);
  EXPECT_EQ(log_text("%s", too_long.c_str()), std::nullopt);
  EXPECT_EQ(log_text("%s", std::string(100000, 'x').c_str()), std::nullopt);
  // Trailing line breaks count towards the limit before they are removed.
  EXPECT_EQ(log_text("%s\n", fits.c_str()), std::nullopt);
}

TEST(LogFormat, PercentSignsInArgumentsAreNotInterpretedAgain) {
  EXPECT_EQ(log_text("%s", "100% %d %s"), "100% %d %s");
  EXPECT_EQ(log_text("Device came online, code_size = %d", 32256),
            "Device came online, code_size = 32256");
}

TEST(LogFormat, TimePrefixIsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 1970-01-02 09:05:03 UTC
  std::time_t t = 86400 + 9 * 3600 + 5 * 60 + 3;
  // The second argument is in microseconds and is cut to milliseconds, not rounded: 4999 gives
  // .004, and 999999 gives .999 without carrying into the seconds.
  EXPECT_EQ(log_time_prefix(t, 4000), "09:05:03.004: ");
  EXPECT_EQ(log_time_prefix(t, 4999), "09:05:03.004: ");
  EXPECT_EQ(log_time_prefix(t, 999999), "09:05:03.999: ");
  // POSIX counts the offset westwards, so UTC-2 is two hours ahead of UTC and 09:05:03 becomes
  // 11:05:03.
  setenv("TZ", "UTC-2", 1);
  tzset();
  EXPECT_EQ(log_time_prefix(t, 0), "11:05:03.000: ");
}

}  // namespace
}  // namespace zobrin
