// Refused connections folded into few log lines, on given times.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "remote_refusals.h"

namespace zobrin {
namespace {

const char kFirst[] = "remote connection refused, peer belongs to another user";

TEST(RefusalFolder, OneLineInFullThenOnePerInterval) {
  struct Step {
    char what;  // r: a refusal, d: the timer's look, f: the server stops
    std::int64_t at_ms;
    std::string line;
  };
  const std::vector<Step> steps = {
      {'r', 1000, kFirst},
      {'r', 1001, ""},
      {'r', 30000, ""},
      {'d', 60999, ""},
      {'d', 61000, "2 more connections from other users refused in the last 60 s"},
      // A refusal that finds the interval over with refusals counted tells them at once.
      {'r', 62000, ""},
      {'r', 125000, "2 more connections from other users refused in the last 64 s"},
      // A whole quiet interval ends the spell: the next refusal is told in full again.
      {'d', 185000, ""},
      {'d', 300000, ""},
      {'r', 400000, kFirst},
      {'r', 400001, ""},
      {'r', 400002, ""},
      {'f', 410000, "2 more connections from other users refused in the last 10 s"},
      {'f', 410001, ""},
  };
  RefusalFolder folder(kFirst, "connections from other users");
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.what) + " at " + std::to_string(s.at_ms));
    const std::string got = s.what == 'r'   ? folder.refused(s.at_ms)
                            : s.what == 'd' ? folder.due(s.at_ms)
                                            : folder.flush(s.at_ms);
    EXPECT_EQ(got, s.line);
  }
}

// A flood holds the log to one line per interval, however many connections it makes, and every
// refusal is accounted for.
TEST(RefusalFolder, FloodIsCountedNotListed) {
  RefusalFolder folder(kFirst, "connections from other users");
  std::vector<std::string> lines;
  const auto keep = [&](std::string line) {
    if (!line.empty()) lines.push_back(line);
  };
  std::uint64_t refusals = 0;
  for (std::int64_t ms = 0; ms < 600'000; ms += 2, ++refusals) {
    keep(folder.refused(ms));
    if (ms % 250 == 0) keep(folder.due(ms));
  }
  keep(folder.flush(600'000));
  // The first in full, then one for each of the ten intervals.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], kFirst);
  std::uint64_t told = 1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    unsigned long long n = 0;
    char rest[64] = "";
    ASSERT_EQ(
        std::sscanf(lines[i].c_str(), "%llu more connections from other users %63[^\n]", &n, rest),
        2);
    EXPECT_STREQ(rest, "refused in the last 60 s");
    told += n;
  }
  EXPECT_EQ(told, refusals);
}

}  // namespace
}  // namespace zobrin
