// The Arduino hook's reader of the size tool's output (avr-size -A and the like) with the
// regular expressions the platforms give, against a plain reading of what they catch: the sum
// of the numbers after each section name at the start of a line, a number too big for the build
// left out, the sum held at the largest value. The whole check then refuses a build exactly
// when that sum is over the board's limit.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "size_check.h"

namespace {

namespace arduino = zobrin::arduino;

struct Recipe {
  const char* regex;
  std::vector<std::string_view> sections;
};

// recipe.size.regex, .data and .eeprom of the AVR platform.
const Recipe kRecipes[] = {
    {R"(^(?:\.text|\.data|\.bootloader)\s+([0-9]+).*)", {".text", ".data", ".bootloader"}},
    {R"(^(?:\.data|\.bss|\.noinit)\s+([0-9]+).*)", {".data", ".bss", ".noinit"}},
    {R"(^(?:\.eeprom)\s+([0-9]+).*)", {".eeprom"}},
};

bool line_end(char c) { return c == '\n' || c == '\r'; }
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) { return c >= '0' && c <= '9'; }

long long reference_sum(const Recipe& recipe, std::string_view out) {
  long long sum = 0;
  std::size_t at = 0;
  while (at <= out.size()) {
    std::size_t end = std::string_view::npos;
    if (at == 0 || line_end(out[at - 1])) {
      for (std::string_view name : recipe.sections) {
        if (out.substr(at, name.size()) != name) continue;
        std::size_t i = at + name.size(), s = i;
        while (i < out.size() && space(out[i])) ++i;
        if (i == s) break;
        const std::size_t d = i;
        while (i < out.size() && digit(out[i])) ++i;
        if (i == d) break;
        const std::string_view number = out.substr(d, i - d);
        std::size_t lead = 0;
        while (lead + 1 < number.size() && number[lead] == '0') ++lead;
        const std::string_view significant = number.substr(lead);
        // Within long long: fewer than 19 digits, or 19 not above its largest value.
        const bool fits = significant.size() < 19 ||
                          (significant.size() == 19 && significant <= "9223372036854775807");
        if (fits) {
          const long long n = std::stoll(std::string(significant));
          sum = n > std::numeric_limits<long long>::max() - sum
                    ? std::numeric_limits<long long>::max()
                    : sum + n;
        }
        while (i < out.size() && !line_end(out[i])) ++i;
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) {
      ++at;
    } else {
      at = end == at ? at + 1 : end;
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The output alone: libstdc++'s matcher recurses per character, so a size tool's output,
  // a few hundred bytes, is what it is given.
  if (size > 4096) return 0;
  const std::string out(reinterpret_cast<const char*>(data), size);
  long long sums[3];
  for (int r = 0; r < 3; ++r) {
    const std::optional<long long> sum = arduino::sum_matches(kRecipes[r].regex, out);
    if (!sum || *sum != reference_sum(kRecipes[r], out)) std::abort();
    sums[r] = *sum;
  }
  for (long long max : {0LL, 1024LL, 28672LL}) {
    arduino::SizeLimits limits{std::to_string(max), "2560", kRecipes[0].regex, kRecipes[1].regex};
    const std::optional<arduino::Refusal> refused =
        arduino::check_size(limits, [&out] { return std::optional<std::string>(out); });
    const bool want = sums[0] > max || sums[1] > 2560;
    if (refused.has_value() != want || (refused && (refused->status != 0 || refused->why.empty())))
      std::abort();
  }
  return 0;
}
