#include "name_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zobrin {
namespace {

class Locale {
 public:
  explicit Locale(const char* name) : kept_(std::setlocale(LC_CTYPE, nullptr)) {
    taken_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~Locale() { std::setlocale(LC_CTYPE, kept_.c_str()); }
  bool taken() const { return taken_; }

 private:
  std::string kept_;
  bool taken_ = false;
};

TEST(LocalNameText, TextOnlyWhereTheLocaleReadsIt) {
  struct Case {
    const char* locale;
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"C", "", std::string()},
      {"C", "blink.hex", std::string("blink.hex")},
      {"C",
       "pr\xc3\xbc"
       "f.hex",
       std::nullopt},
      {"C.UTF-8",
       "pr\xc3\xbc"
       "f.hex",
       std::string("pr\xc3\xbc"
                   "f.hex")},
      {"C.UTF-8", "\xf0\x9f\x94\x8c", std::string("\xf0\x9f\x94\x8c")},
      {"C.UTF-8", "caf\xe9", std::nullopt},       // Latin-1, not UTF-8
      {"C.UTF-8", "caf\xc3", std::nullopt},       // cut inside a character
      {"C.UTF-8", "\xed\xa0\x80", std::nullopt},  // a surrogate
      // Only what comes before a NUL is the name.
      {"C.UTF-8", std::string("a.hex\0\xff", 7), std::string("a.hex")},
  };
  for (const Case& c : cases) {
    Locale locale(c.locale);
    ASSERT_TRUE(locale.taken()) << c.locale;
    EXPECT_EQ(local_name_text(c.bytes), c.text) << c.locale << " " << c.bytes;
  }
}

}  // namespace
}  // namespace zobrin
