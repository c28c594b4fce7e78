// The Arduino build's size check, made by the hook before it hands a build over: the build runs
// its postbuild hooks before its own check, so a program it is about to fail as too big would
// already be on its way to the board. Made the build's way: the whole numbers that the
// platform's regular expressions catch in the size recipe's output (in multi-line mode, every
// group of every match, the whole match too), summed, against upload.maximum_size (program) and
// upload.maximum_data_size (variables).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zobrin::arduino {

// What the build gives the hook, each possibly still "{property}" when the board has no such
// property (the build expands only what it knows; to it the property is empty).
struct SizeLimits {
  std::string max;         // upload.maximum_size
  std::string max_data;    // upload.maximum_data_size
  std::string regex;       // recipe.size.regex
  std::string regex_data;  // recipe.size.regex.data
};

struct Refusal {
  // 0 where the build fails the sketch right after with its own message; 1 where the hook
  // cannot tell and fails the build itself.
  int status = 0;
  std::string why;
};

// The sum of the whole numbers among the groups of every match of REGEX in OUTPUT; none when
// REGEX is not a regular expression this check can read.
std::optional<long long> sum_matches(const std::string& regex, const std::string& output);

// None when the build may be handed over. RUN_SIZE runs the size recipe and gives its standard
// output, or none when it failed (the build then goes on without sizes); it is called only when
// there is something to check.
std::optional<Refusal> check_size(SizeLimits limits,
                                  const std::function<std::optional<std::string>()>& run_size);

}  // namespace zobrin::arduino
