// zobrin_cli's command line: what is accepted, what is refused, what each option sets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "board_list.h"
#include "cli_options.h"

namespace zobrin::cli {
namespace {

struct Accepted {
  std::vector<std::string> args;
  // A plain function pointer, so the lambdas in the list below cannot capture anything; each
  // judges the options by its argument alone.
  void (*check)(const Options&);
};

class AcceptedLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLine, SetsItsOptions) {
  Options o;
  std::string error;
  // Stops here when the line is refused, since check would otherwise judge options that were never
  // fully set.
  ASSERT_TRUE(parse_options(GetParam().args, o, error)) << error;
  GetParam().check(o);
}

// A bare --wait leaves wait_seconds negative, which is how it differs from --wait=2.5, and a later
// bare one undoes an earlier number. A file is needed only for programming: --version, --list,
// --restart, --to-bootloader and -h pass without one.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedLine,
    ::testing::Values(
        Accepted{{"a.hex"},
                 [](const Options& o) {
                   EXPECT_EQ(o.file, "a.hex");
                   EXPECT_FALSE(o.wait);
                   EXPECT_TRUE(o.board.empty());
                   EXPECT_FALSE(o.no_reboot || o.force || o.all || o.count);
                 }},
        Accepted{{"--wait", "a.hex"},
                 [](const Options& o) { EXPECT_TRUE(o.wait && o.wait_seconds < 0); }},
        Accepted{{"--wait=2.5", "a.hex"},
                 [](const Options& o) { EXPECT_TRUE(o.wait && o.wait_seconds == 2.5); }},
        // Its seconds follow '=' alone: the next word is the file. The last --wait counts.
        Accepted{{"-w", "5"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.wait && o.wait_seconds < 0);
                   EXPECT_EQ(o.file, "5");
                 }},
        Accepted{{"--wait=5", "--wait", "a.hex"},
                 [](const Options& o) { EXPECT_TRUE(o.wait && o.wait_seconds < 0); }},
        Accepted{{"-b", "1-1.2", "a.hex"}, [](const Options& o) { EXPECT_EQ(o.board, "1-1.2"); }},
        Accepted{{"--board=b2", "a.hex"}, [](const Options& o) { EXPECT_EQ(o.board, "b2"); }},
        Accepted{{"--count", "5", "--wait", "a.hex"},
                 [](const Options& o) { EXPECT_EQ(o.count, 5); }},
        Accepted{{"--count=3", "-v", "a.hex"},
                 [](const Options& o) { EXPECT_TRUE(o.count == 3 && o.verbose); }},
        Accepted{{"-n", "2", "--version"}, [](const Options& o) { EXPECT_TRUE(o.version); }},
        Accepted{{"-a", "-r", "--no-reboot", "-f", "-q", "a.hex"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.all && o.reboot_first && o.no_reboot && o.force && o.quiet);
                 }},
        Accepted{{"--", "-odd.hex"}, [](const Options& o) { EXPECT_EQ(o.file, "-odd.hex"); }},
        Accepted{{"--list"}, [](const Options& o) { EXPECT_TRUE(o.list); }},
        Accepted{{"--json", "--list"}, [](const Options& o) { EXPECT_TRUE(o.list && o.json); }},
        Accepted{{"--restart", "--board", "Z-0042"},
                 [](const Options& o) { EXPECT_TRUE(o.restart && o.board == "Z-0042"); }},
        Accepted{{"--to-bootloader", "--all", "-q"},
                 [](const Options& o) { EXPECT_TRUE(o.to_bootloader && o.all && o.quiet); }},
        // Help needs no file.
        Accepted{{"-h"}, [](const Options& o) { EXPECT_TRUE(o.help); }}));

struct Refused {
  std::vector<std::string> args;
  std::string error;  // as zobrin_cli prints it after "zobrin_cli: "
};

class RefusedLine : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedLine, IsBadUsageSaidAsItWas) {
  Options o;
  std::string error;
  EXPECT_FALSE(parse_options(GetParam().args, o, error));
  // The whole text is compared, so rewording a message in the parser means changing it here too.
  EXPECT_EQ(error, GetParam().error);
}

// Some lines break two rules and so fix which one is reported: --restart with both --all and
// --board gets the message about choosing boards, not the one about what goes with --restart.
// --count also has an upper limit, since 1234567 is refused with the same text as 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedLine,
    ::testing::Values(
        Refused{{}, "no file given"}, Refused{{"a.hex", "b.hex"}, "one file only (a.hex, b.hex)"},
        Refused{{"--frobnicate", "a.hex"}, "unknown option --frobnicate"},
        // A value joins a long name with '=' only; a switch takes none.
        Refused{{"-w=5", "a.hex"}, "unknown option -w=5"},
        Refused{{"-bb1", "a.hex"}, "unknown option -bb1"},
        Refused{{"--all=1", "a.hex"}, "unknown option --all=1"},
        Refused{{"--wait=soon", "a.hex"}, "--wait takes a number of seconds: --wait=soon"},
        Refused{{"--wait=-1", "a.hex"}, "--wait takes a number of seconds: --wait=-1"},
        Refused{{"--wait=", "a.hex"}, "--wait takes a number of seconds: --wait="},
        Refused{{"--count", "0", "a.hex"}, "--count takes a number of boards above 0: 0"},
        Refused{{"-n", "x", "a.hex"}, "--count takes a number of boards above 0: x"},
        Refused{{"--count=1234567", "a.hex"}, "--count takes a number of boards above 0: 1234567"},
        // The option is named as it was typed.
        Refused{{"a.hex", "--board"}, "--board needs a value"},
        Refused{{"a.hex", "-n"}, "-n needs a value"},
        Refused{{"--board=", "a.hex"}, "--board needs an identity (see --list)"},
        Refused{{"-b", "", "a.hex"}, "--board needs an identity (see --list)"},
        Refused{{"--all", "--board", "b1", "a.hex"},
                "--board, --all and --count choose the boards in different ways: give one"},
        Refused{{"--all", "--count", "2", "a.hex"},
                "--board, --all and --count choose the boards in different ways: give one"},
        Refused{{"--reboot-first", "--board", "b1", "a.hex"},
                "--reboot-first asks whichever board runs; it cannot be aimed with --board or "
                "--count"},
        Refused{{"--list", "a.hex"}, "--list takes no file and no other choice of boards"},
        Refused{{"--list", "--all"}, "--list takes no file and no other choice of boards"},
        Refused{{"--json", "a.hex"}, "--json goes with --list"},
        Refused{{"-q", "-v", "a.hex"}, "--quiet and --verbose together"},
        Refused{{"--restart", "a.hex"}, "--restart programs nothing: it takes no file"},
        Refused{{"--to-bootloader", "--list"}, "--list, --restart and --to-bootloader: give one"},
        Refused{{"--restart", "--to-bootloader"},
                "--list, --restart and --to-bootloader: give one"},
        Refused{{"--to-bootloader", "--wait"},
                "--to-bootloader goes with --board or --all alone (not --count, --wait, "
                "--reboot-first, --no-reboot or --force)"},
        Refused{{"--restart", "--count", "2"},
                "--restart goes with --board or --all alone (not --count, --wait, "
                "--reboot-first, --no-reboot or --force)"},
        Refused{{"--restart", "--all", "--board", "b1"},
                "--board, --all and --count choose the boards in different ways: give one"}));

// The option lines of the help: each option's text starts in one column, its further lines
// under it, and the parser knows every name the help gives.
TEST(CliOptions, HelpShowsEveryOptionInOneColumnAndTheParserKnowsIt) {
  std::istringstream help(usage_text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(help, line);) {
    // An option line starts with a short name after two spaces, or with a long name alone after
    // six.
    const bool option = line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0;
    // Collecting starts at the first option line; from then on the further lines of a text are
    // kept as well, so that their column is checked too.
    if (option || (!lines.empty() && !line.empty())) lines.push_back(line);
    // The first blank line after the options ends the list; blank lines before it are skipped.
    if (!lines.empty() && line.empty()) break;
  }
  ASSERT_FALSE(lines.empty());
  std::set<std::string> names;
  // 0 means that no line has been measured yet. The first line sets the column and the rest must
  // agree with it.
  std::size_t column = 0;
  for (const std::string& line : lines) {
    const bool option = line[2] == '-' || line[6] == '-';
    // An option's head ends at the first two spaces after its names.
    const std::size_t text =
        line.find_first_not_of(' ', option ? line.find("  ", line.find('-')) : 0);
    ASSERT_NE(text, std::string::npos) << line;
    if (column == 0) column = text;
    EXPECT_EQ(text, column) << line;
    if (!option) continue;
    // Everything left of the text: the option's names and, where it takes one, the name of its
    // value, split at spaces.
    std::istringstream head(line.substr(0, text));
    for (std::string name; head >> name;) {
      if (name[0] != '-') continue;  // the name of its value
      if (name.back() == ',') name.pop_back();
      // Finds a value that may be left out. A name of the form --wait[=X] is tried as --wait=1 and
      // recorded as --wait; without "[=" the position is npos, and substr then keeps the whole
      // name.
      const std::size_t optional = name.find("[=");
      const std::string arg =
          optional == std::string::npos ? name : name.substr(0, optional) + "=1";
      names.insert(name.substr(0, optional));
      Options o;
      std::string error;
      // The result is ignored because many of these lines are refused for other reasons. The "1"
      // serves an option that needs a value; after a plain switch it counts as a file, and two
      // files give "one file only", which is fine here.
      parse_options({arg, "1", "a.hex"}, o, error);
      // rfind from position 0 can match only at the start, so npos means that the error is not
      // about an unknown option.
      EXPECT_EQ(error.rfind("unknown option", 0), std::string::npos) << arg << ": " << error;
    }
  }
  // Guards the loop above, which would pass without a word if it failed to pick names out of the
  // heads. These cover a short name, a value that may be left out, a value that is required, and
  // plain switches.
  for (const char* name : {"-w", "--wait", "--board", "--no-reboot", "--version"})
    EXPECT_EQ(names.count(name), 1u) << name;
}

TEST(CliOptions, ElfNamesTheHexBesideIt) {
  namespace fs = std::filesystem;
  // The process ID keeps test processes running side by side out of each other's directory.
  const fs::path dir =
      fs::temp_directory_path() / ("zobrin-cli-options-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The one HEX file this test creates, so that upper.elf finds its neighbour with the ending as
  // it is on disk. The "dir/" cases have no such file made for them and expect the name with a
  // plain .hex.
  std::ofstream(dir / "upper.HEX") << ":00000001FF\n";
  EXPECT_EQ(hex_file_for("dir/blink.elf"), "dir/blink.hex");
  EXPECT_EQ(hex_file_for("dir/blink.ELF"), "dir/blink.hex");
  EXPECT_EQ(hex_file_for((dir / "upper.elf").string()), (dir / "upper.HEX").string());
  EXPECT_EQ(hex_file_for("dir/blink.hex"), "dir/blink.hex");
  // Only the last ending counts: the name already ends in .hex, so the .elf inside it is left
  // alone.
  EXPECT_EQ(hex_file_for("dir/a.elf.hex"), "dir/a.elf.hex");
  fs::remove_all(dir);
}

}  // namespace

// Whatever bytes an ID or a model holds, --list --json stays valid JSON.
TEST(BoardListJson, StringsAreEscapedAndAlwaysValidUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"1-1.2", "\"1-1.2\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tn\n\x01", 5), "\"t\\u0009n\\u000a\\u0001\""},
      {"P\xC5\x82yta \xF0\x9F\x9A\x80", "\"P\xC5\x82yta \xF0\x9F\x9A\x80\""},
      {"x\xFFy\xC5", "\"x\\ufffdy\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

}  // namespace zobrin::cli
