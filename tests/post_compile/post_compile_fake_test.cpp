// zobrin_post_compile run as the build environment runs it, against a scripted loader on the
// control port (private network namespace), and with stand-in programs in its tools directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control_client.h"
#include "fake_loader.h"
#include "run_program.h"

namespace zobrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeLoader;
using testing::LoaderModel;
using testing::run_program;

// The whole text is compared, so the blank first and last lines count. The tests without a tools
// directory expect it too, after their own message.
const std::string usage =
    "\n"
    "zobrin_post_compile - inform the Zobrin Loader of freshly compiled code\n"
    "\n"
    "Usage:\n"
    "   zobrin_post_compile -file=<file> -path=<path> -tools=<toolspath>\n"
    "\n"
    "       <file> - The code to program (without .hex) to your Zobrin board\n"
    "       <path> - The directory where <file.hex> is located\n"
    "       <toolspath> - The directory where the Zobrin Loader is located\n"
    "\n";

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test that asked for it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log has one fixed name in the temporary directory and the tests listen on one fixed port,
// 3149, so two of them must not run at the same time in one directory and network namespace. Only
// the tools directory has a name of its own for each test.
class PostCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    log_ = tmp_ / "zobrin_reboot_log.txt";
    // The log is removed only here, so the runs within one test add up in it. A test that counts
    // messages for each round removes it again itself.
    fs::remove(log_);
    // The name of a parameterized test holds a slash, as in "PrintsLogsAndExitsOne/unreadable", so
    // this can be two levels deep; create_directories makes both.
    tools_ = tmp_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(tools_);
    fs::create_directories(tools_);
  }
  void TearDown() override {
    // A started loader is detached from the utility and outlives it, so it has to be ended here.
    // One that serves would otherwise still hold port 3149 when the next test wants it.
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
  }
  testing::ProgramResult run(const std::vector<std::string>& args) {
    return run_program(std::string(ZOBRIN_BIN_DIR) + "/zobrin_post_compile", args, 30000);
  }
  // The body follows the "#!/bin/sh" line and brings its own line ends. An earlier script of the
  // same name is overwritten.
  void script(const std::string& name, const std::string& body) {
    fs::path p = tools_ / name;
    // The stream is a temporary and closes at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  // Log messages with the time prefix and line end removed.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    std::ifstream in(log_, std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // Only the first ": " ends the time prefix; later ones belong to the message. "<time>:
      // Sending command: auto:on" gives "Sending command: auto:on". A line without one is kept
      // whole.
      auto colon = l.find(": ");
      out.push_back(colon == std::string::npos ? l : l.substr(colon + 2));
    }
    return out;
  }
  // Counts messages equal to the text from end to end, not those that merely contain it, so blanks
  // and tabs at either end must be given too. With no log file the count is 0.
  int log_count(const std::string& text) {
    int n = 0;
    for (const auto& l : log_messages()) n += l == text;
    return n;
  }
  // The pid a stand-in loader wrote to started.pid in the tools directory (0 when none came),
  // killed at the end of the test.
  pid_t started_pid() {
    pid_t pid = 0;
    // Tries for about 2 s (100 times 20 ms). The shell creates the file before echo fills it, so
    // an empty file leaves pid at 0 and is read again.
    for (int i = 0; i < 100 && pid == 0; ++i) {
      std::ifstream(tools_ / "started.pid") >> pid;
      if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only a positive pid may reach the kill in TearDown: kill takes 0 as the caller's own process
    // group, which would end the test run itself.
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  fs::path tmp_, log_, tools_;
  std::vector<pid_t> started_;
};

// The loader listens all the while, so a connection made before the arguments are checked would be
// counted. In the last case "-file" has no "=" and so gives no value.
TEST_F(PostCompileTest, UsageWithoutConnectingWhenFileOrPathIsMissing) {
  FakeLoader loader(3149, LoaderModel{});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-path=/b"}, {"-file=blink"}, {"-file", "-path=/b"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(loader.connections(), 0);
  EXPECT_EQ(log_count("Connect attempt to port 3149"), 0);
  // One "Begin" for each of the four runs: the log is written even when only the usage is printed.
  EXPECT_EQ(log_count("Begin"), 4);
}

TEST_F(PostCompileTest, QuotedPathSendsDirectoryAndFileThenAutoOn) {
  LoaderModel m;
  FakeLoader loader(3149, m);
  auto r = run({"-file=blink", "-path=\"/home/u/my build\"", "-tools=" + tools_.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The quotes are gone from the path, its blank is kept, a closing slash is added, and the file
  // gets ".hex". The first status tells what the loader holds; the second comes after the names,
  // and automatic mode is switched on last.
  std::vector<std::string> expected = {"comment: Halvorix 1.34 - WINDOWS (zobrin_post_compile)",
                                       "utf8:on",
                                       "status",
                                       "dir:/home/u/my build/",
                                       "file:blink.hex",
                                       "status",
                                       "auto:on"};
  EXPECT_EQ(loader.received(), expected);
  EXPECT_EQ(loader.model().auto_, 1);
  EXPECT_EQ(log_count("Sending command: auto:on"), 1);
  EXPECT_EQ(log_count("Disconnect"), 1);
}

// The model holds the names as the utility sends them, with the slash and ".hex" that the
// arguments lack. The comparison must therefore come after those are added, or both names would be
// sent again.
TEST_F(PostCompileTest, SameDirectoryAndFileSendNeither) {
  LoaderModel m;
  m.dir = "/home/u/build/";
  m.file = "blink.hex";
  m.readable = 1;
  m.auto_ = 1;
  FakeLoader loader(3149, m);
  auto r = run({"-file=blink", "-path=/home/u/build"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(loader.received_count("dir:"), 0);
  EXPECT_EQ(loader.received_count("file:"), 0);
  EXPECT_EQ(loader.received_count("auto:"), 0);
}

// A loader that looked while the build had emptied its folder holds the names as unreadable:
// they are sent again, so that it reads the fresh file.
TEST_F(PostCompileTest, SameNamesHeldAsUnreadableAreSentAgain) {
  LoaderModel m;
  m.dir = "/home/u/build/";
  m.file = "blink.hex";
  m.readable = 0;
  m.auto_ = 1;
  FakeLoader loader(3149, m);
  auto r = run({"-file=blink", "-path=/home/u/build"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(loader.received_line("dir:/home/u/build/"));
  EXPECT_TRUE(loader.received_line("file:blink.hex"));
  EXPECT_EQ(loader.model().readable, 1);
}

TEST_F(PostCompileTest, BoardOnlineInAutomaticModeSwitchesItOff) {
  LoaderModel m;
  m.online = 1;
  m.auto_ = 1;
  FakeLoader loader(3149, m);
  auto r = run({"-file=blink", "-path=/b"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(loader.received_line("auto:off"));
  EXPECT_FALSE(loader.received_line("auto:on"));
  EXPECT_EQ(loader.model().auto_, 0);
  auto got = loader.received();
  // Off before the directory and file are touched.
  EXPECT_LT(std::find(got.begin(), got.end(), "auto:off") - got.begin(),
            std::find(got.begin(), got.end(), "dir:/b/") - got.begin());
}

// A relative folder is sent made absolute against this working directory. One that is gone
// (the build environment removed it) gives the folder no full path: nothing is sent.
TEST_F(PostCompileTest, RelativeFolderIsSentAgainstTheWorkingDirectory) {
  // The working directory belongs to the whole process and the utility inherits it. It is put back
  // before the last checks, and ahead of TearDown and the tests that follow.
  const fs::path kept = fs::current_path();
  const fs::path sketch = tools_ / "sketch";
  fs::create_directories(sketch);
  fs::current_path(sketch);
  FakeLoader loader(3149, LoaderModel{});
  auto r = run({"-file=blink", "-path=build"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(loader.received_line("dir:" + (sketch / "build").string() + "/"));

  // Linux lets an empty directory be removed while it is the working directory; "build" was never
  // created in it. Asking for the working directory then fails with "No such file or directory",
  // the reason the message ends with.
  fs::remove(sketch);
  r = run({"-file=blink", "-path=build"});
  fs::current_path(kept);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Unable to find the full path of the directory \"build\": No such file or directory "
            "(p)\n");
  EXPECT_EQ(log_count("Unable to find the full path of the directory \"build\": No such file or "
                      "directory (p)"),
            1);
  // The one connection is from the first run; the second stopped before connecting.
  EXPECT_EQ(loader.connections(), 1);
}

// A file value that already ends in ".hex" names that file when the one with the suffix
// doubled is not there; only that exact suffix counts.
TEST_F(PostCompileTest, FileValueWithItsSuffixNamesThatFile) {
  // The suffix is added first: "blink.hex" asks for "blink.hex.hex", and that name wins if the
  // file exists. Otherwise "blink.hex" is taken if it is there. With neither present the doubled
  // name is sent. "BLINK.HEX" does not end in the exact suffix, and ".hex" has no name in front of
  // it, so both get the suffix although a file of the given name exists.
  struct Case {
    const char* file_value;
    std::vector<std::string> present;  // files in the build directory
    const char* sent;
  } cases[] = {
      {"blink", {"blink.hex"}, "file:blink.hex"},
      {"blink.hex", {"blink.hex"}, "file:blink.hex"},
      {"blink.hex", {"blink.hex", "blink.hex.hex"}, "file:blink.hex.hex"},
      {"blink.hex", {}, "file:blink.hex.hex"},
      {"BLINK.HEX", {"BLINK.HEX"}, "file:BLINK.HEX.hex"},
      {".hex", {".hex"}, "file:.hex.hex"},
  };
  const fs::path build = tools_ / "build";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_value);
    fs::remove_all(build);
    fs::create_directories(build);
    for (const auto& name : c.present) std::ofstream(build / name) << ":00000001FF\n";
    // A new loader for each case starts with nothing received and holds no names from the case
    // before, so exactly one "file:" is due.
    FakeLoader loader(3149, LoaderModel{});
    auto r = run({std::string("-file=") + c.file_value, "-path=" + build.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(loader.received_count("file:"), 1);
    EXPECT_TRUE(loader.received_line(c.sent));
  }
  // A directory of that name is no file to take.
  fs::remove_all(build);
  // This makes the build directory again and, inside it, a directory called "blink.hex".
  fs::create_directories(build / "blink.hex");
  FakeLoader loader(3149, LoaderModel{});
  EXPECT_EQ(run({"-file=blink.hex", "-path=" + build.string()}).status, 0);
  EXPECT_TRUE(loader.received_line("file:blink.hex.hex"));
}

// The out text is all of standard output, while logged is one complete log message; the two can
// differ. The name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct FailureCase {
  const char* name;
  LoaderModel model;
  std::string out;
  std::string logged;
};

class PostCompileFailureTest : public PostCompileTest,
                               public ::testing::WithParamInterface<FailureCase> {};

// In each case the connection is made and the failure comes later, so the utility must still
// disconnect, and must do so once. Failures go to standard output, with nothing on standard error.
TEST_P(PostCompileFailureTest, PrintsLogsAndExitsOne) {
  const FailureCase& c = GetParam();
  FakeLoader loader(3149, c.model);
  auto r = run({"-file=blink", "-path=/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log_count(c.logged), 1);
  EXPECT_EQ(log_count("Disconnect"), 1);
}

// Returns a default model with one change applied, so that a case can be written as a single
// expression in the list below.
LoaderModel with(std::function<void(LoaderModel&)> change) {
  LoaderModel m;
  change(m);
  return m;
}

// What is printed as one text can be logged in pieces. For "old_version" the logged piece starts
// at "Found version", and for "busy" and "auto_on_refused" it stops early, with its closing blanks
// or tab, because log_count compares whole messages.
INSTANTIATE_TEST_SUITE_P(
    Failures, PostCompileFailureTest,
    ::testing::Values(
        FailureCase{"unreadable", with([](LoaderModel& m) { m.file_readable = false; }),
                    "Zobrin Loader could not find the file blink\n",
                    "Zobrin Loader could not find the file blink"},
        FailureCase{"old_version",
                    with([](LoaderModel& m) { m.greeting = "Zobrin Loader 1.20\r\n"; }),
                    "Please upgrade Zobrin Loader application.  Found version 1.20, but the "
                    "minimum required is 1.33.\n",
                    "Found version 1.20, but the minimum required is 1.33."},
        FailureCase{"comment_refused", with([](LoaderModel& m) {
                      // The key is the start of a command, here of "comment: Halvorix ...", and
                      // the value is the reply to it.
                      m.replies = {{"comment:", "Err, unknown command\r\n"}};
                    }),
                    "Zobrin Loader error responding to comment (p)\n",
                    "Zobrin Loader error responding to comment (p)"},
        FailureCase{"busy", with([](LoaderModel& m) { m.busy_status_reads = -1; }),
                    "Zobrin Loader is currently busy with another operation (p).  Please try again "
                    "in a few seconds, "
                    "or restart Zobrin Loader.\n",
                    "Zobrin Loader is currently busy with another operation (p).  "},
        FailureCase{"dir_refused", with([](LoaderModel& m) {
                      // The message names the directory as it was given, "/b", although the
                      // command carries it as "/b/".
                      m.replies = {{"dir:", "Err\r\n"}};
                    }),
                    "Zobrin Loader could not find the directory /b\n",
                    "Zobrin Loader could not find the directory /b"},
        FailureCase{"auto_on_refused", with([](LoaderModel& m) {
                      m.replies = {{"auto:on", "Err, not idle\r\n"}};
                    }),
                    "Unable to configure Zobrin Loader to Auto mode!\t " + support_notice(),
                    "Unable to configure Zobrin Loader to Auto mode!\t "}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// The loader's window closed while the utility waited for its status, before and after the
// names were sent: said so, not taken for a fault to report.
TEST_F(PostCompileTest, LoaderClosedWhileWaitedForIsSaid) {
  const std::string said =
      "The Zobrin Loader closed while zobrin_post_compile waited for it.  (tpc)";
  // The value is the number of status requests answered before the close. With 0 the loader goes
  // at the first one, before any name is sent: one status, no file. With 1 it goes at the second,
  // after the names: two statuses, one file.
  for (int close_at : {0, 1}) {
    SCOPED_TRACE(close_at);
    fs::remove(log_);
    LoaderModel m;
    m.close_at_status = close_at;
    FakeLoader loader(3149, m);
    auto r = run({"-file=blink", "-path=/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, said + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(loader.received_count("status"), close_at + 1);
    EXPECT_EQ(loader.received_count("file:"), close_at);
    EXPECT_EQ(log_count(said), 1);
  }
}

// Nothing listens on the port and there is no directory to start a loader from, so the single
// connection attempt is not repeated. The notice of the start goes to standard error, the failure
// to standard output.
TEST_F(PostCompileTest, NoLoaderAndNoToolsDirectory) {
  auto r = run({"-file=blink", "-path=/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Opening Zobrin Loader...\n");
  EXPECT_EQ(r.out, "Tools directory is unknown!\n\n" + support_notice() + usage);
  EXPECT_EQ(log_count("Connect attempt to port 3149"), 1);
}

// The tools directory exists but holds no "zobrin". It is passed without a closing slash, and the
// path in the messages shows that the utility adds one.
TEST_F(PostCompileTest, LoaderThatCannotBeStarted) {
  auto r = run({"-file=blink", "-path=/b", "-tools=" + tools_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Opening Zobrin Loader...\nzobrin_post_compile: cannot start " +
                       (tools_ / "zobrin").string() +
                       ": No such file or directory\nCould not start Zobrin Loader application! "
                       "(r=1)\n  attempted: " +
                       (tools_ / "zobrin").string() + "\n");
  EXPECT_EQ(log_count("  attempted: " + (tools_ / "zobrin").string()), 1);
}

TEST_F(PostCompileTest, LoaderThatNeverAnswersIsTriedTwentyTimesAndLeftDetached) {
  // The exec keeps the shell's pid, so the number written is that of the sleep itself, and killing
  // it leaves no child behind.
  script("zobrin", "echo $$ > \"$(dirname \"$0\")/started.pid\"\nexec sleep 60\n");
  // The utility inherits this limit, which shortens the wait that follows the twenty tries to 1 s.
  setenv("ZOBRIN_LOADER_START_LIMIT", "1", 1);
  auto r = run({"-file=blink", "-path=/b", "-tools=" + tools_.string() + "/"});
  // Cleared before the first ASSERT, which would leave the test at once and pass the limit on to
  // later ones.
  unsetenv("ZOBRIN_LOADER_START_LIMIT");
  ASSERT_FALSE(r.timed_out) << "the started loader kept the utility's output open";
  pid_t pid = started_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Opening Zobrin Loader...\n"
            "zobrin_post_compile: the loader started at pid " +
                std::to_string(pid) +
                " still runs but gave no greeting within 1 s\n"
                "Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?\n"
                "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n");
  EXPECT_EQ(r.out, "");
  // The twenty tries after the start, then more while it still runs.
  EXPECT_GT(log_count("Connect attempt to port 3149"), 21);
  EXPECT_EQ(log_count("the loader started at pid " + std::to_string(pid) +
                      " is still starting; waiting up to 1 s"),
            1);
  EXPECT_EQ(log_count("Unable find Zobrin Loader.  (p)  "), 1);
  // A session of its own (not the build environment's), /dev/null for its input, and for its
  // output a file with no name that only the utility reads back (never the caller's pipes).
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses and may itself hold blanks, so reading
  // starts two characters past the last ")". From "1234 (sleep) S 1 1234 1234" that leaves "S 1
  // 1234 1234": state, parent, process group, session.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(pgrp, session);
  auto stream = [&](int fd) {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
  };
  EXPECT_EQ(stream(0), "/dev/null");
  // For a file already unlinked, /proc shows the old path followed by " (deleted)", so the
  // directory it was created in can still be checked.
  for (int fd = 1; fd < 3; ++fd) {
    EXPECT_TRUE(stream(fd).string().ends_with(" (deleted)")) << stream(fd);
    EXPECT_EQ(stream(fd).parent_path(), tmp_) << stream(fd);
  }
}

// A loader slower to start than the twenty tries (an emulated machine's window takes 3.3 s):
// the stand-in serves, or ends, only once the utility has said that it waits for it. Serving,
// it is set up; ended, the utility stops at once and says how it ended (the limit, far off,
// would outlast the run).
TEST_F(PostCompileTest, LoaderStillStartingIsWaitedForUntilItServesOrEnds) {
  // The pid is written first, so that started_pid finds it whatever happens next. The loop then
  // watches the utility's log and gives up with status 9 after 1200 rounds of 0.05 s, about 60 s,
  // so that the script cannot run for ever.
  const std::string wait_for_the_wait =
      "echo $$ > \"$(dirname \"$0\")/started.pid\"\n"
      "n=0\n"
      "until grep -q 'is still starting' \"$TMPDIR/zobrin_reboot_log.txt\" 2>/dev/null; do\n"
      "  n=$((n + 1)); [ $n -lt 1200 ] || exit 9; sleep 0.05\n"
      "done\n";
  const std::string not_found =
      "Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?\n"
      "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n";
  const std::string loader = (tools_ / "zobrin").string();
  struct Case {
    const char* what;
    // Shell text that runs once the wait is over. What the "ends" case writes to standard error
    // must come back in the utility's own message, next to its exit status 3.
    std::string then;
    int status;
    std::string err;
  } cases[] = {
      // First: the one that serves goes on listening to the end of the test.
      {"ends", "echo 'Error: the toolkit could not start' >&2\nexit 3\n", 1,
       "Opening Zobrin Loader...\nzobrin_post_compile: the loader " + loader +
           " ended before it answered (exit status 3): Error: the toolkit could not start\n" +
           not_found},
      {"serves", "exec " ZOBRIN_FAKE_LOADER_SERVE " \"$(dirname \"$0\")/received.txt\"\n", 0,
       "Opening Zobrin Loader...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_);
    // A pid left from the round before would be taken for that of the new loader.
    fs::remove(tools_ / "started.pid");
    fs::remove(tools_ / "received.txt");
    script("zobrin", wait_for_the_wait + c.then);
    setenv("ZOBRIN_LOADER_START_LIMIT", "3600", 1);
    auto r = run({"-file=blink", "-path=/b", "-tools=" + tools_.string()});
    unsetenv("ZOBRIN_LOADER_START_LIMIT");
    ASSERT_FALSE(r.timed_out) << "still waiting for a loader that " << c.what;
    const pid_t pid = started_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(log_count("the loader started at pid " + std::to_string(pid) +
                        " is still starting; waiting up to 3600 s"),
              1);
    if (c.status == 0) {
      const std::string received = slurp(tools_ / "received.txt");
      // The line feed on both sides makes this match a whole line, not part of one. It needs a
      // line ahead of it, which the commands sent before the file provide.
      EXPECT_NE(received.find("\nfile:blink.hex\n"), std::string::npos) << received;
      EXPECT_NE(received.find("\nauto:on\n"), std::string::npos) << received;
    } else {
      EXPECT_EQ(log_count("Unable find Zobrin Loader.  (p)  "), 1);
    }
  }
}

// The program prlimit sets the limit and then becomes the utility, so the status and output
// checked here are the utility's own.
TEST_F(PostCompileTest, NoSocketForTheConnection) {
  // Standard streams and the log file take descriptors 0 to 3: no room for a socket.
  auto r = run_program("/usr/bin/prlimit",
                       {"--nofile=4", std::string(ZOBRIN_BIN_DIR) + "/zobrin_post_compile",
                        "-file=blink", "-path=/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unable to create localhost IPC socket\n" + support_notice());
  EXPECT_EQ(log_count("Unable to create localhost IPC socket"), 1);
}

TEST_F(PostCompileTest, RebootHandsOverToTheRebootUtility) {
  script("zobrin_reboot",
         "echo \"$0|$#|$$\" > \"$(dirname \"$0\")/reboot.args\"\necho from reboot\nexit 0\n");
  FakeLoader loader(3149, LoaderModel{});
  auto r = run({"-file=blink", "-path=/b", "-tools=\"" + tools_.string() + "\"", "-reboot"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "from reboot\n");
  std::string args = slurp(tools_ / "reboot.args");
  // The text reads "<path>|0|<pid>". Cutting at the last "|" drops the pid, which differs from run
  // to run, and leaves the path and the count of no arguments.
  EXPECT_EQ(args.substr(0, args.rfind('|')), (tools_ / "zobrin_reboot").string() + "|0");
  EXPECT_EQ(log_count("Running zobrin_reboot"), 1);
  EXPECT_TRUE(loader.received_line("auto:on"));
}

// A loader is there and accepts the file, yet the exit status is 1, because the reboot that was
// asked for cannot be done.
TEST_F(PostCompileTest, RebootWithoutToolsOrProgram) {
  FakeLoader loader(3149, LoaderModel{});
  auto r = run({"-file=blink", "-path=/b", "-reboot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Tools directory is unknown!\n\n" + support_notice() + usage);
  EXPECT_EQ(log_count("Tools directory is unknown!"), 1);

  // The directory is now known but no zobrin_reboot was put in it, so it is the start of the
  // program that fails.
  r = run({"-file=blink", "-path=/b", "-reboot", "-tools=" + tools_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not run zobrin_reboot utility (r=0)\n");
  EXPECT_EQ(log_count("Could not run zobrin_reboot utility (r=0)"), 1);
}

}  // namespace
}  // namespace zobrin
