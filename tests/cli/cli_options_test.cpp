// zobrin_cli's command line: what is accepted, what is refused, what each option sets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "cli_options.h"

namespace zobrin::cli {
namespace {

struct Accepted {
  std::vector<std::string> args;
  void (*check)(const Options&);
};

class AcceptedLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLine, SetsItsOptions) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse_options(GetParam().args, o, error)) << error;
  GetParam().check(o);
}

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
        Accepted{{"-b", "1-1.2", "a.hex"}, [](const Options& o) { EXPECT_EQ(o.board, "1-1.2"); }},
        Accepted{{"--board=b2", "a.hex"}, [](const Options& o) { EXPECT_EQ(o.board, "b2"); }},
        Accepted{{"--count", "5", "--wait", "a.hex"},
                 [](const Options& o) { EXPECT_EQ(o.count, 5); }},
        Accepted{{"-a", "-r", "--no-reboot", "-f", "-q", "a.hex"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.all && o.reboot_first && o.no_reboot && o.force && o.quiet);
                 }},
        Accepted{{"--", "-odd.hex"}, [](const Options& o) { EXPECT_EQ(o.file, "-odd.hex"); }},
        Accepted{{"--list"}, [](const Options& o) { EXPECT_TRUE(o.list); }},
        // Help needs no file.
        Accepted{{"-h"}, [](const Options& o) { EXPECT_TRUE(o.help); }}));

class RefusedLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedLine, IsBadUsage) {
  Options o;
  std::string error;
  EXPECT_FALSE(parse_options(GetParam(), o, error));
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedLine,
    ::testing::Values(std::vector<std::string>{},                         // no file
                      std::vector<std::string>{"a.hex", "b.hex"},         // two files
                      std::vector<std::string>{"--frobnicate", "a.hex"},  // unknown option
                      std::vector<std::string>{"--wait=soon", "a.hex"},
                      std::vector<std::string>{"--wait=-1", "a.hex"},
                      std::vector<std::string>{"--count", "0", "a.hex"},
                      std::vector<std::string>{"--count", "x", "a.hex"},
                      std::vector<std::string>{"a.hex", "--board"},  // value missing
                      std::vector<std::string>{"--board=", "a.hex"},
                      std::vector<std::string>{"--all", "--board", "b1", "a.hex"},
                      std::vector<std::string>{"--all", "--count", "2", "a.hex"},
                      std::vector<std::string>{"--reboot-first", "--board", "b1", "a.hex"},
                      std::vector<std::string>{"--list", "a.hex"},
                      std::vector<std::string>{"--list", "--all"},
                      std::vector<std::string>{"-q", "-v", "a.hex"}));

TEST(CliOptions, ElfNamesTheHexBesideIt) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("zobrin-cli-options-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "upper.HEX") << ":00000001FF\n";
  EXPECT_EQ(hex_file_for("dir/blink.elf"), "dir/blink.hex");
  EXPECT_EQ(hex_file_for("dir/blink.ELF"), "dir/blink.hex");
  EXPECT_EQ(hex_file_for((dir / "upper.elf").string()), (dir / "upper.HEX").string());
  EXPECT_EQ(hex_file_for("dir/blink.hex"), "dir/blink.hex");
  EXPECT_EQ(hex_file_for("dir/a.elf.hex"), "dir/a.elf.hex");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zobrin::cli
