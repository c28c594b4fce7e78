// printf into a string: no length limit of its own, nothing for a format that makes no text.
#include "string_printf.h"

#include <gtest/gtest.h>

#include <string>

namespace zobrin {
namespace {

std::string through_va_list(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string through_va_list(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  return text;
}

TEST(FormatText, KeepsEveryByteWhateverTheLength) {
  // Whole texts of these lengths: at the edge of the first try's 256-byte stack buffer, and far
  // beyond every fixed buffer the programs had.
  for (std::size_t length : {5u, 6u, 254u, 255u, 256u, 257u, 258u, 2047u, 4096u, 8193u, 100000u}) {
    const std::string body(length - 5, 'x');
    const std::string want = "<" + body + "> 42";
    ASSERT_EQ(want.size(), length);
    EXPECT_EQ(format_text("<%s> %d", body.c_str(), 42), want) << length;
    EXPECT_EQ(through_va_list("<%s> %d", body.c_str(), 42), want) << length;
  }
}

TEST(FormatText, FormatsThatMakeNoTextGiveAnEmptyString) {
  EXPECT_EQ(format_text("%s", ""), "");
  EXPECT_EQ(through_va_list("%s", ""), "");
  EXPECT_EQ(format_text("%.0s", "hidden"), "");
}

TEST(FormatText, FollowsPrintfRules) {
  EXPECT_EQ(format_text("100%% %s", "%d %s"), "100% %d %s");
  EXPECT_EQ(format_text("%04X:%04x %.0f%%", 0x16C0, 0x478, 49.6), "16C0:0478 50%");
  // A zero byte the format writes is part of the text.
  EXPECT_EQ(format_text("a%cb", 0), std::string("a\0b", 3));
}

}  // namespace
}  // namespace zobrin
