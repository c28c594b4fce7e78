// The shared log file and the status line parser, without a network.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "control_client.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

namespace fs = std::filesystem;

// One status line, the field it should be taken as, and the number stored. Counters are unsigned,
// so their largest value, 4294967295, is written as -1 here and cast back in the check.
struct ParseCase {
  const char* line;
  StatusField field;
  int value;  // for number fields
};

// Makes gtest name a failing case by its line.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
  return os << '"' << c.line << '"';
}

class StatusLineTest : public ::testing::TestWithParam<ParseCase> {};

// The fields start at values that no row expects, so a field that was wrongly written, or wrongly
// left alone, shows up.
TEST_P(StatusLineTest, TakesOrIgnores) {
  const ParseCase& c = GetParam();
  LoaderStatus s;
  s.readable = s.auto_ = s.online = s.state = -99;
  s.online_count = s.offline_count = 99;
  EXPECT_EQ(parse_status_line(c.line, s), c.field) << c.line;
  switch (c.field) {
    case StatusField::readable:
      EXPECT_EQ(s.readable, c.value);
      break;
    case StatusField::auto_:
      EXPECT_EQ(s.auto_, c.value);
      break;
    case StatusField::online:
      EXPECT_EQ(s.online, c.value);
      break;
    case StatusField::online_count:
      EXPECT_EQ(s.online_count, static_cast<unsigned>(c.value));
      // One character after a name is skipped, so "online_count:7" could be misread as "online"
      // followed by "count:7". This checks that online stays untouched.
      EXPECT_EQ(s.online, -99);
      break;
    case StatusField::offline_count:
      EXPECT_EQ(s.offline_count, static_cast<unsigned>(c.value));
      break;
    case StatusField::state:
      EXPECT_EQ(s.state, c.value);
      break;
    case StatusField::none:
      // An ignored line must leave earlier values alone, even one like "readable:x" whose name is
      // known.
      EXPECT_EQ(s.readable, -99);
      EXPECT_EQ(s.online, -99);
      EXPECT_EQ(s.online_count, 99u);
      break;
    default:
      break;
  }
}

// Oversized numbers keep their low 32 bits: 99999999999 less 23 times 4294967296 is 1215752191.
// Reading stops at the first character that isn't a digit, so "state: 7 trailing" gives 7, but a
// value with no digits at all makes the line count as none. EOT must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatusLineTest,
    ::testing::Values(
        ParseCase{"readable:1", StatusField::readable, 1},
        ParseCase{"readable=0", StatusField::readable, 0},  // any one character is skipped
        ParseCase{"readable", StatusField::none, 0}, ParseCase{"readable:", StatusField::none, 0},
        ParseCase{"readable:x", StatusField::none, 0}, ParseCase{"auto:1", StatusField::auto_, 1},
        ParseCase{"online:1", StatusField::online, 1},
        ParseCase{"online_count:7", StatusField::online_count, 7},
        ParseCase{"offline_count:4294967295", StatusField::offline_count, -1},
        // As "%u" reads them: a sign is taken, and the value wraps to 32 bits.
        ParseCase{"offline_count:4294967296", StatusField::offline_count, 0},
        ParseCase{"online_count:-1", StatusField::online_count, -1},
        ParseCase{"online_count:+5", StatusField::online_count, 5},
        ParseCase{"online_count:-", StatusField::none, 0},
        ParseCase{"state:3", StatusField::state, 3},
        ParseCase{"state: 7 trailing", StatusField::state, 7},
        ParseCase{"state:-1", StatusField::state, -1},
        // As "%d" reads it into a 32-bit int.
        ParseCase{"state:99999999999", StatusField::state, 1215752191},
        ParseCase{"state:4294967295", StatusField::state, -1},
        ParseCase{"code_size:32256", StatusField::none, 0}, ParseCase{"EOT", StatusField::eot, 0},
        ParseCase{"EOT ", StatusField::none, 0}, ParseCase{"", StatusField::none, 0}));

// The limit applies to the text after the colon. Spaces in a name are kept, and an empty "dir:"
// clears the earlier value instead of leaving it.
TEST(StatusLine, DirAndFileAreCutTo1023Bytes) {
  LoaderStatus s;
  EXPECT_EQ(parse_status_line("dir:" + std::string(2000, 'd'), s), StatusField::dir);
  EXPECT_EQ(s.dir, std::string(1023, 'd'));
  EXPECT_EQ(parse_status_line("file:a b.hex", s), StatusField::file);
  EXPECT_EQ(s.file, "a b.hex");
  EXPECT_EQ(parse_status_line("dir:", s), StatusField::dir);
  EXPECT_EQ(s.dir, "");
}

// rfind from position 0 can match only at the start, so this tests for a prefix.
TEST(SupportNotice, NamesTheSupportAddressWithoutLineFeed) {
  std::string n = support_notice();
  EXPECT_EQ(
      n.rfind("This error should never happen (when using Arduino).  Please report this to ", 0),
      0u);
  EXPECT_NE(n.find(build::kSupportAddress), std::string::npos);
  EXPECT_NE(n.back(), '\n');
}

// Gives each test a fresh directory and a clock fixed at a known instant, so that whole log lines
// can be compared byte for byte.
class UtilityLogTest : public ::testing::Test {
 protected:
  // The time zone is pinned to UTC because the log's time prefix would otherwise depend on the
  // machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::string pattern = (fs::temp_directory_path() / "ulog.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/zobrin_reboot_log.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary, so that "\r\n" is compared as written. A file that can't be opened gives an empty
  // string.
  std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces any earlier file. Written in 64 KiB blocks with a shorter last one: 4,194,305 bytes
  // are 64 blocks and 1 byte.
  void write_file(const std::string& p, std::size_t size) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 16, 'x');
    for (std::size_t left = size; left > 0;) {
      std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

  std::string dir_, path_;
  // 2023-11-14 22:13:20.042 UTC
  VirtualClock clock_{1'700'000'000'042'000'000};
};

// The inner block destroys the client before the file is read.
TEST_F(UtilityLogTest, LineHasTimePrefixTagAndOneLineEnd) {
  {
    ControlClient c(clock_, {dir_, 0});
    ASSERT_TRUE(c.control_init("reboot"));
    EXPECT_EQ(c.log_path(), path_);
    c.utility_log("Connected to port %d\n", 3149);
    // 20.042 s and 1005 ms make the 21.047 in the later lines.
    clock_.advance_ms(1005);
    // All line ends at the end of a message are replaced by one "\r\n"; those inside it, as in the
    // next call, stay.
    c.utility_log("two ends\r\n\r\n");
    c.utility_log("kept\tinside\r\nx");
  }
  EXPECT_EQ(contents(path_),
            "22:13:20.042 reboot: Begin\r\n"
            "22:13:20.042 reboot: Connected to port 3149\r\n"
            "22:13:21.047 reboot: two ends\r\n"
            "22:13:21.047 reboot: kept\tinside\r\nx\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The limit of 8192 covers the whole line: 15 bytes of "22:13:20.042 : ", 8175 of the message and
// the "\r\n", which must survive the cut. Without control_init the tag is empty.
TEST_F(UtilityLogTest, OverlongMessageIsCutToTheLineBuffer) {
  ControlClient c(clock_, {dir_, 0});
  c.utility_log("%s", std::string(10000, 'm').c_str());
  c.flush_log();
  std::string all = contents(path_);
  EXPECT_EQ(all.size(), 8192u);
  EXPECT_EQ(all.substr(all.size() - 3), "m\r\n");
}

// The limit is 4 MiB: a file of exactly 4,194,304 bytes is appended to, and one byte more makes
// the client start from nothing. kept is how many old bytes should stand before the new line.
TEST_F(UtilityLogTest, LargeFileIsStartedAfreshAndLimitFileAppended) {
  struct Case {
    std::size_t size;
    std::size_t kept;
  };
  for (Case k :
       {Case{5'000'000, 0}, Case{4'194'304, 4'194'304}, Case{4'194'305, 0}, Case{10, 10}}) {
    // Overwrites what the round before left, so each round starts from its own size.
    write_file(path_, k.size);
    {
      ControlClient c(clock_, {dir_, 0});
      c.utility_log("line");
    }
    const std::string line = "22:13:20.042 : line\r\n";
    EXPECT_EQ(fs::file_size(path_), k.kept + line.size()) << k.size;
    EXPECT_EQ(contents(path_).substr(k.kept), line) << k.size;
  }
}

// Each case puts something other than a plain file of its own at the log's path. The line must
// then be lost without harm to what is there.
TEST_F(UtilityLogTest, PlantedLinksAndSpecialFilesAreNotFollowed) {
  const std::string target = dir_ + "/victim";
  write_file(target, 100);
  fs::create_symlink(target, path_);
  {
    ControlClient c(clock_, {dir_, 0});
    // Setting up succeeds even though the log can't be written, so a blocked log doesn't stop the
    // program.
    ASSERT_TRUE(c.control_init("post_compile"));
    c.utility_log("should go nowhere");
  }
  EXPECT_EQ(fs::file_size(target), 100u);
  // The link must also not be replaced by a new file.
  EXPECT_TRUE(fs::is_symlink(path_));

  // A dangling link must not create its target either.
  fs::remove(path_);
  // The remove above takes away only the link, so victim keeps its 100 bytes for the later checks.
  fs::create_symlink(dir_ + "/created", path_);
  { ControlClient(clock_, {dir_, 0}).utility_log("nothing"); }
  EXPECT_FALSE(fs::exists(dir_ + "/created"));

  // A hard link to a file elsewhere would write into that file.
  fs::remove(path_);
  // Seen by itself, a hard link is an ordinary file, so refusing symbolic links alone wouldn't
  // catch this case.
  fs::create_hard_link(target, path_);
  { ControlClient(clock_, {dir_, 0}).utility_log("nothing"); }
  EXPECT_EQ(fs::file_size(target), 100u);

  // A FIFO would block the utility.
  fs::remove(path_);
  // Nobody reads from this FIFO, so a plain open for writing would hang the test here.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  { ControlClient(clock_, {dir_, 0}).utility_log("nothing"); }
  EXPECT_TRUE(fs::is_fifo(path_));
}

// A directory at the log's path makes the open fail. The first line is dropped, not saved for
// later, but the failure isn't remembered either: the next line opens the file anew. It is read
// without flush_log, so the line must be there once utility_log returns.
TEST_F(UtilityLogTest, UnopenableFileIsRetriedOnTheNextLine) {
  fs::create_directory(path_);  // in the way
  ControlClient c(clock_, {dir_, 0});
  c.utility_log("lost");
  fs::remove(path_);
  c.utility_log("kept");
  EXPECT_EQ(contents(path_), "22:13:20.042 : kept\r\n");
}

}  // namespace
}  // namespace zobrin
