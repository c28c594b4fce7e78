/*
 * Compares the sketch's program and variable sizes with the board's limits and returns a Refusal
 * when one is exceeded or cannot be judged. check_size clears the unexpanded placeholders, parses
 * the maxima, and only then runs the size recipe through the callback; sum_matches turns its
 * output into the two totals. The program size is checked before the variables, and the first
 * refusal ends the check.
 */
#include "size_check.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <regex>

namespace zobrin::arduino {
namespace {

// A whole number as the build reads one: an optional sign, then decimal digits only.
std::optional<long long> whole_number(const std::string& text) {
  size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  // Catches both an empty text (0 == 0) and a lone sign (1 == 1).
  if (digits == text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // strtoll reports overflow through errno and does not reset it, so an old ERANGE would reject a
  // good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// The bounds are tested by subtraction before the sum is formed, because signed overflow is
// undefined; an oversized total is held at the limit instead of wrapping to a small one.
long long saturating_add(long long a, long long b) {
  if (b > 0 && a > std::numeric_limits<long long>::max() - b)
    return std::numeric_limits<long long>::max();
  if (b < 0 && a < std::numeric_limits<long long>::min() - b)
    return std::numeric_limits<long long>::min();
  return a + b;
}

void unexpanded_is_empty(std::string& value, const char* property) {
  if (value == std::string("{") + property + "}") value.clear();
}

Refusal refusal(int status, std::string why) { return Refusal{status, std::move(why)}; }

}  // namespace

// The whole match is group 0, so (\d+) on "12" counts 12 twice and gives 24, while in "text 12"
// matched by text (\d+) the whole match is no number and the sum is 12.
std::optional<long long> sum_matches(const std::string& regex, const std::string& output) {
  long long sum = 0;
  try {
    const std::regex re(regex, std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator it(output.begin(), output.end(), re), end; it != end; ++it)
      for (const std::ssub_match& group : *it)
        if (group.matched)
          if (std::optional<long long> n = whole_number(group.str())) sum = saturating_add(sum, *n);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
  return sum;
}

std::optional<Refusal> check_size(SizeLimits limits,
                                  const std::function<std::optional<std::string>()>& run_size) {
  unexpanded_is_empty(limits.max, "upload.maximum_size");
  unexpanded_is_empty(limits.max_data, "upload.maximum_data_size");
  unexpanded_is_empty(limits.regex, "recipe.size.regex");
  unexpanded_is_empty(limits.regex_data, "recipe.size.regex.data");

  // Without a maximum the build checks nothing.
  if (limits.max.empty()) return std::nullopt;
  const std::optional<long long> max = whole_number(limits.max);
  if (!max)
    return refusal(0, "the board's upload.maximum_size is not a number (" + limits.max + ")");
  std::optional<long long> max_data;
  if (!limits.max_data.empty()) {
    max_data = whole_number(limits.max_data);
    if (!max_data)
      return refusal(
          0, "the board's upload.maximum_data_size is not a number (" + limits.max_data + ")");
  }
  const std::optional<std::string> sizes = run_size();
  if (!sizes) return std::nullopt;

  long long program = 0;
  if (!limits.regex.empty()) {
    std::optional<long long> sum = sum_matches(limits.regex, *sizes);
    if (!sum)
      return refusal(
          1, "cannot read the program's size with recipe.size.regex (" + limits.regex + ")");
    program = *sum;
  }
  // A sketch that fills the storage exactly still passes.
  if (program > *max)
    return refusal(0, "the sketch takes " + std::to_string(program) +
                          " bytes of program storage, more than the board's " + limits.max);
  // A data maximum of 0 or less switches the variables' check off.
  if (!limits.regex_data.empty() && max_data && *max_data > 0) {
    std::optional<long long> data = sum_matches(limits.regex_data, *sizes);
    if (!data)
      return refusal(1, "cannot read the variables' size with recipe.size.regex.data (" +
                            limits.regex_data + ")");
    if (*data > *max_data)
      return refusal(0, "the sketch's variables take " + std::to_string(*data) +
                            " bytes, more than the board's " + limits.max_data + " of RAM");
  }
  return std::nullopt;
}

}  // namespace zobrin::arduino
