#include "log_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zobrin {
namespace {

TEST(LogFormat, TrailingLineBreaksGoAndInnerOnesStay) {
  struct Case {
    const char* text;
    std::optional<std::string> line;
  } cases[] = {
      {"abc\n\n", "abc"},     {"abc\r\n", "abc"},       {"a\nb\r\n", "a\nb"},
      {"\r\n", std::nullopt}, {"\n\n\n", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_text_f("%s", c.text), c.line) << c.text;
}

TEST(LogFormat, LongestTextIsKeptWholeAndOneMoreIsDropped) {
  std::string fits(2046, 'x');
  std::string too_long(2047, 'x');
  EXPECT_EQ(format_log_text_f("%s", fits.c_str()), fits);
  EXPECT_EQ(format_log_text_f("%s", too_long.c_str()), std::nullopt);
  // Trailing line breaks count towards the limit before they are removed.
  EXPECT_EQ(format_log_text_f("%s\n", fits.c_str()), std::nullopt);
}

TEST(LogFormat, PercentSignsInArgumentsAreNotInterpretedAgain) {
  EXPECT_EQ(format_log_text_f("%s", "100% %d %s"), "100% %d %s");
  EXPECT_EQ(format_log_text_f("Device came online, code_size = %d", 32256),
            "Device came online, code_size = 32256");
}

TEST(LogFormat, TimePrefixIsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 1970-01-02 09:05:03 UTC
  std::time_t t = 86400 + 9 * 3600 + 5 * 60 + 3;
  EXPECT_EQ(log_time_prefix(t, 4000), "09:05:03.004: ");
  EXPECT_EQ(log_time_prefix(t, 4999), "09:05:03.004: ");
  EXPECT_EQ(log_time_prefix(t, 999999), "09:05:03.999: ");
  setenv("TZ", "UTC-2", 1);
  tzset();
  EXPECT_EQ(log_time_prefix(t, 0), "11:05:03.000: ");
}

}  // namespace
}  // namespace zobrin
