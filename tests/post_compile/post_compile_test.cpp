// The post-compile utility in process: a scripted loader over real loopback TCP (private
// network namespace), a stand-in launch host, and every wait on a virtual clock, so the limits
// and pauses show in the log's time stamps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "control_client.h"
#include "fake_loader.h"
#include "post_compile_utility.h"

namespace zobrin {
namespace {

using testing::FakeLoader;
using testing::LoaderModel;

constexpr int poll_ms = 10;

// mkdtemp rewrites the XXXXXX in place, so after the call the pattern itself is the path of the
// new directory. That is why it is a modifiable std::string and is also what gets returned.
std::string make_temp_dir() {
  std::string pattern =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/pc.XXXXXX";
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// A stream whose bytes the test reads back.
class Captured {
 public:
  Captured() : file_(::open_memstream(&data_, &size_)) {}
  ~Captured() {
    // The stream is closed before the buffer is freed, because fclose may still write to the
    // buffer or move it. The memory of open_memstream belongs to the caller, hence the free.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    // data_ and size_ are brought up to date by the flush; without it they may lag behind what was
    // written. The result is a copy, since later output may move the buffer.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  // data_ and size_ must stay declared before file_. Members are initialised in this order, and
  // with file_ first the two initialisers would overwrite what open_memstream had stored through
  // their addresses.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Starts nothing unless told to; records what it was asked.
class FakeLaunch : public LaunchHost {
 public:
  char separator = '/';
  const char* suffix = "";
  // Its result is what start_detached returns. A test can also use it for the side effect of a
  // start, such as bringing a FakeLoader to life in the middle of a run.
  std::function<bool()> on_start = [] { return false; };
  // What run_reboot returns: whether the reboot utility could be run at all. This is separate from
  // reboot_status, which is how it ended.
  bool replace_works = true;
  int reboot_status = 0;  // what the reboot utility ends with
  // Paths in the order asked for, recorded even when the start or the run is made to fail. They
  // pile up over the runs of one test, so a test that compares them per case clears them first.
  std::vector<std::string> started, replaced;

  char path_separator() const override { return separator; }
  const char* program_suffix() const override { return suffix; }
  bool start_detached(const std::string& path) override {
    started.push_back(path);
    return on_start();
  }
  // The started loader's pid while it runs, else 0.
  std::function<long()> running = [] { return 0L; };
  long running_loader_pid() override { return running(); }
  bool run_reboot(const std::string& path, int& status) override {
    replaced.push_back(path);
    status = reboot_status;
    return replace_works;
  }
  // Files there are: none.
  bool file_exists(const std::string&) override { return false; }
  // A relative directory is taken as one in cwd; cwd_problem set, the working directory is
  // unknown.
  std::string cwd = "/w", cwd_problem;
  bool full_directory(const std::string& path, std::string& full, std::string& problem) override {
    bool absolute = separator == '/' ? path.rfind('/', 0) == 0 : path.size() > 2 && path[1] == ':';
    if (absolute) {
      full = path;
      return true;
    }
    if (!cwd_problem.empty()) {
      problem = cwd_problem;
      return false;
    }
    full = path.empty() ? cwd : cwd + separator + path;
    return true;
  }
};

struct LogLine {
  std::int64_t ms;  // of the day, local time
  std::string text;
};

struct Outcome {
  int status;
  std::string out, err;
};

// Clock, log directory and launch host live as long as one test and are shared by its runs, while
// client and output streams are new for each run. Googletest builds a new fixture for each test,
// so nothing carries over between tests.
class PostCompileRun : public ::testing::Test {
 protected:
  // Runs the utility as one process would: its own client, its own output streams.
  Outcome run(const std::vector<std::string>& args) {
    ControlClient client(clock_, {log_dir_, poll_ms});
    Captured out, err;
    PostCompileUtility utility(client, host_, clock_, out.file(), err.file());
    int status = utility.run(args);
    return {status, out.text(), err.text()};
  }
  std::string log_path() const { return log_dir_ + "/zobrin_reboot_log.txt"; }
  // Reads the log afresh at each call and splits lines into time and text. A line that starts
  // "01:02:03.045" gets ms 3723045. Text begins after the 14 characters of the tag; a line without
  // the tag is kept whole. If there is no log file the result is empty, so counts come out as 0.
  std::vector<LogLine> log() {
    std::vector<LogLine> lines;
    std::ifstream in(log_path(), std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      // getline stops at the line feed, so a line ended by CR LF still carries its carriage
      // return, which would spoil the exact comparisons of text.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      int h = 0, m = 0, s = 0, ms = 0;
      std::sscanf(l.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
      auto tag = l.find("post_compile: ");
      lines.push_back(
          {((h * 60 + m) * 60 + s) * 1000 + ms, tag == std::string::npos ? l : l.substr(tag + 14)});
    }
    return lines;
  }
  std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const LogLine& l : log()) texts.push_back(l.text);
    return texts;
  }
  int log_count(const std::string& text) {
    int n = 0;
    // The whole text must match, trailing blanks included; that is why expected lines such as "(p)
    // " keep theirs.
    for (const LogLine& l : log()) n += l.text == text;
    return n;
  }
  // Milliseconds between the first log line that begins with from and the next one after it
  // that begins with to.
  std::int64_t log_ms_between(const std::string& from, const std::string& to) {
    auto lines = log();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.rfind(from, 0) != 0) continue;
      // Times are of the day, so the difference is taken modulo 86,400,000 to survive midnight:
      // from 86,399,000 to 5,500 gives 6,500, not a negative number.
      for (std::size_t j = i + 1; j < lines.size(); ++j)
        if (lines[j].text.rfind(to, 0) == 0)
          return (lines[j].ms - lines[i].ms + 86'400'000) % 86'400'000;
    }
    ADD_FAILURE() << "no \"" << from << "\" followed by \"" << to << "\" in the log";
    // No real difference can be -1, since the modulo keeps results at 0 or above, so a caller's
    // comparison with a limit fails as well.
    return -1;
  }

  VirtualClock clock_;
  std::string log_dir_ = make_temp_dir();
  FakeLaunch host_;
};

// The lines sent after the opening ones: the comment line, then the request for UTF-8 names.
std::vector<std::string> commands(const FakeLoader& loader) {
  std::vector<std::string> sent = loader.received();
  const std::vector<std::string> opening = {
      "comment: Halvorix 1.34 - WINDOWS (zobrin_post_compile)", "utf8:on"};
  // The size is checked first because std::equal reads as many elements of sent as opening has. On
  // a mismatch the full list is returned, so the caller's comparison also shows what was really
  // sent.
  if (sent.size() < opening.size() || !std::equal(opening.begin(), opening.end(), sent.begin())) {
    ADD_FAILURE() << "the connection did not open with the comment and utf8:on";
    return sent;
  }
  sent.erase(sent.begin(), sent.begin() + 2);
  return sent;
}

TEST_F(PostCompileRun, AutomaticModeFollowsWhatTheLoaderShows) {
  // The first status decides. Online with auto on, auto:off goes out before the directory and
  // file; with both off, auto:on comes last, after the second status. In the two mixed cases the
  // mode is left as found.
  struct Case {
    int online, auto_;
    std::vector<std::string> sent;
    int auto_after;
  } cases[] = {
      {0, 0, {"status", "dir:/b/", "file:blink.hex", "status", "auto:on"}, 1},
      {1, 1, {"status", "auto:off", "dir:/b/", "file:blink.hex", "status"}, 0},
      {1, 0, {"status", "dir:/b/", "file:blink.hex", "status"}, 0},
      {0, 1, {"status", "dir:/b/", "file:blink.hex", "status"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.online) + " online, auto " + std::to_string(c.auto_));
    LoaderModel m;
    m.online = c.online;
    m.auto_ = c.auto_;
    FakeLoader loader(3149, m);
    ASSERT_TRUE(loader.listening());
    Outcome r = run({"-file=blink", "-path=/b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(commands(loader), c.sent);
    EXPECT_EQ(loader.model().auto_, c.auto_after);
  }
}

// An empty reply stands for a loader that stays silent. The wait is measured from the log line of
// the command to that of the failure, and the virtual clock lets it be compared exactly: auto:on
// is given 2000 ms more than the other two.
TEST_F(PostCompileRun, RepliesAreAwaitedForTheirOwnLimits) {
  struct Case {
    const char* unanswered;
    LoaderModel model;
    const char* failure;
    std::int64_t limit_ms;
  } cases[] = {
      {"comment:", {}, "Zobrin Loader error responding to comment (p)", 6500},
      {"dir:", {}, "Zobrin Loader could not find the directory /b", 6500},
      {"auto:on", {}, "Unable to configure Zobrin Loader to Auto mode!\t ", 8500},
  };
  // Not const, because the silent reply is put into the case's own model below.
  for (Case& c : cases) {
    SCOPED_TRACE(c.unanswered);
    std::remove(log_path().c_str());
    c.model.replies = {{c.unanswered, ""}};
    FakeLoader loader(3149, c.model);
    EXPECT_EQ(run({"-file=blink", "-path=/b"}).status, 1);
    EXPECT_EQ(log_ms_between(std::string("Sending command: ") + c.unanswered, c.failure),
              c.limit_ms);
  }
}

TEST_F(PostCompileRun, FailuresPrintLogAndEndWithStatusOne) {
  const std::string notice = support_notice();
  // out is all that goes to standard output, support notice included, while logged holds the lines
  // expected once in the log, without the notice. In the version case, "1.4" is read as minor
  // version 4, shown as 1.04, and so falls below 1.33.
  struct Case {
    const char* what;
    std::function<void(LoaderModel&)> setup;
    std::string out;
    std::vector<std::string> logged;
    int disconnects;
  } cases[] = {
      {"file taken but not readable",
       [](LoaderModel& m) {
         // The file command is answered with Ok, so the failure has to come from the status asked
         // for afterwards, which does not show the file as readable.
         m.replies = {{"file:", "Ok\r\n"}};
       },
       "Zobrin Loader is unable to read your compiled sketch (p) " + notice,
       {"Zobrin Loader is unable to read your compiled sketch (p) "},
       1},
      {"busy after the file",
       [](LoaderModel& m) {
         // request counts from 0: the first status shows state 0 and lets the set-up begin, later
         // ones show state 1. The lambda copies m before status_block is assigned, so the copy
         // does not contain the lambda itself.
         m.status_block = [m](int request) {
           LoaderModel shown = m;
           shown.state = request == 0 ? 0 : 1;
           return testing::status_block_text(shown);
         };
       },
       "Zobrin Loader is currently busy with another operation (p).  Please try again in a few "
       "seconds, or "
       "restart Zobrin Loader.\n",
       {"Zobrin Loader is currently busy with another operation (p).  "},
       1},
      {"auto:off refused",
       [](LoaderModel& m) {
         // Online and auto both on make the utility send auto:off, which is refused here. The
         // message is the same one a failed auto:on gives.
         m.online = m.auto_ = 1;
         m.replies = {{"auto:off", "Err, not idle\r\n"}};
       },
       "Unable to configure Zobrin Loader to Auto mode!\t " + notice,
       {"Unable to configure Zobrin Loader to Auto mode!\t "},
       1},
      {"version 1.4",
       [](LoaderModel& m) { m.greeting = "Zobrin Loader 1.4\r\n"; },
       "Please upgrade Zobrin Loader application.  Found version 1.04, but the minimum required is "
       "1.33.\n",
       {"Found version 1.04, but the minimum required is 1.33."},
       1},
      // The client gives up on the status: its message, and no orderly goodbye.
      {"status unreadable",
       [](LoaderModel& m) { m.status_block = [](int) { return std::string("EOT\n"); }; },
       "Error reading Zobrin Loader status!  (tpc)" + notice,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a log from the case before, the exact counts below, above all that of "Disconnect",
    // can hold lines of this run alone.
    std::remove(log_path().c_str());
    LoaderModel m;
    c.setup(m);
    FakeLoader loader(3149, m);
    Outcome r = run({"-file=blink", "-path=/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    for (const std::string& line : c.logged) EXPECT_EQ(log_count(line), 1) << line;
    EXPECT_EQ(log_count("Disconnect"), c.disconnects);
    // A loader that accepted the connection is not started again, whatever went wrong afterwards.
    EXPECT_TRUE(host_.started.empty());
  }
}

TEST_F(PostCompileRun, StartedLoaderIsTriedTwentyTimesAHundredMillisecondsApart) {
  host_.on_start = [] { return true; };
  Outcome r = run({"-file=blink", "-path=/b", "-tools=/opt/z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(host_.started, std::vector<std::string>{"/opt/z/zobrin"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Opening Zobrin Loader...\n"
            "Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?\n"
            "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n");
  std::vector<std::int64_t> attempts;
  for (const LogLine& l : log())
    if (l.text == "Connect attempt to port 3149") attempts.push_back(l.ms);
  ASSERT_EQ(attempts.size(), 21u);
  // The first retry follows the start at once; then a pause before each further one.
  for (std::size_t i = 2; i < attempts.size(); ++i)
    EXPECT_EQ(attempts[i] - attempts[i - 1], 100) << i;
  EXPECT_EQ(attempts[1], attempts[0]);
  EXPECT_EQ(log_count("Unable find Zobrin Loader.  (p)  "), 1);
  // Gone by then: nothing more to wait for.
  for (const std::string& text : log_texts())
    EXPECT_EQ(text.find("still starting"), std::string::npos);
}

// A started loader that begins to listen between two tries is connected to at once, not at
// the next try; once there is nothing to connect to, the tries keep their pace (above).
TEST_F(PostCompileRun, StartedLoaderIsConnectedToAsSoonAsItListens) {
  std::unique_ptr<FakeLoader> loader;
  host_.on_start = [&] {
    clock_.at_ms(clock_.monotonic_ns() / 1'000'000 + 250,
                 [&] { loader = std::make_unique<FakeLoader>(3149, LoaderModel{}); });
    return true;
  };
  Outcome r = run({"-file=blink", "-path=/b", "-tools=/opt/z"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(loader);
  std::int64_t first_ms = -1, connected_ms = -1;
  int attempts = 0;
  for (const LogLine& l : log()) {
    if (l.text == "Connect attempt to port 3149" && first_ms < 0) first_ms = l.ms;
    attempts += l.text == "Connect attempt to port 3149";
    if (l.text == "Connected to port 3149") connected_ms = l.ms;
  }
  EXPECT_EQ(connected_ms - first_ms, 250);
  // Before the start, right after it, at 100 and 200 ms, and the one that found it.
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(loader->connections(), 1);
}

// A slow machine brings the started loader up after the twenty tries: while it runs, it is
// waited for, up to 30 s; once it has ended, not a moment longer.
TEST_F(PostCompileRun, StartedLoaderStillRunningIsWaitedForUntilItAnswersOrEnds) {
  unsetenv("ZOBRIN_LOADER_START_LIMIT");
  const std::string waiting =
      "the loader started at pid 4242 is still starting; waiting up to 30 s";
  const std::string not_found =
      "Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?\n"
      "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n";
  struct Case {
    const char* what;
    std::int64_t answers_at_ms, ends_at_ms;  // -1: never
    int status;
    std::string err;
    std::int64_t waited_ms;  // from the waiting line to the last connect attempt
  } cases[] = {
      {"answers at 3.3 s", 3300, -1, 0, "Opening Zobrin Loader...\n", 1300},
      {"answers at the last moment", 31900, -1, 0, "Opening Zobrin Loader...\n", 29900},
      {"ends at 5 s", -1, 5000, 1, "Opening Zobrin Loader...\n" + not_found, 2900},
      {"never answers", -1, -1, 1,
       "Opening Zobrin Loader...\nzobrin_post_compile: the loader started at pid 4242 still runs "
       "but gave no greeting within 30 s\n" +
           not_found,
       29900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    std::unique_ptr<FakeLoader> loader;
    const std::int64_t start_ms = clock_.monotonic_ns() / 1'000'000;
    host_.on_start = [&] {
      if (c.answers_at_ms >= 0)
        clock_.at_ms(start_ms + c.answers_at_ms,
                     [&] { loader = std::make_unique<FakeLoader>(3149, LoaderModel{}); });
      return true;
    };
    host_.running = [&]() -> long {
      const std::int64_t now_ms = clock_.monotonic_ns() / 1'000'000 - start_ms;
      return c.ends_at_ms < 0 || now_ms < c.ends_at_ms ? 4242 : 0;
    };
    Outcome r = run({"-file=blink", "-path=/b", "-tools=/opt/z"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(log_count(waiting), 1);
    if (c.status == 0) {
      ASSERT_TRUE(loader);
      EXPECT_EQ(commands(*loader), (std::vector<std::string>{"status", "dir:/b/", "file:blink.hex",
                                                             "status", "auto:on"}));
    } else {
      EXPECT_EQ(log_count("Unable find Zobrin Loader.  (p)  "), 1);
    }
    std::vector<LogLine> lines = log();
    std::int64_t wait_ms = -1, last_attempt_ms = -1;
    int tries_before = 0;
    for (const LogLine& l : lines) {
      if (l.text == waiting) wait_ms = l.ms;
      if (l.text == "Connect attempt to port 3149") {
        last_attempt_ms = l.ms;
        tries_before += wait_ms < 0;
      }
    }
    // The twenty tries of the start, and the one before it, come first.
    EXPECT_EQ(tries_before, 21);
    EXPECT_EQ(last_attempt_ms - wait_ms, c.waited_ms);
    loader.reset();
  }
}

TEST_F(PostCompileRun, LoaderThatAnswersOnceStartedIsSetUp) {
  // Held outside the callback because the loader must outlive it: the run goes on talking to it,
  // and the test reads its record afterwards.
  std::unique_ptr<FakeLoader> loader;
  host_.on_start = [&] {
    loader = std::make_unique<FakeLoader>(3149, LoaderModel{});
    return loader->listening();
  };
  Outcome r = run({"-file=blink", "-path=/b", "-tools=/opt/z/"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(host_.started, std::vector<std::string>{"/opt/z/zobrin"});
  EXPECT_EQ(r.err, "Opening Zobrin Loader...\n");
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(loader);
  EXPECT_EQ(commands(*loader),
            (std::vector<std::string>{"status", "dir:/b/", "file:blink.hex", "status", "auto:on"}));
  // One attempt that found nobody, then the immediate retry, which finds the loader created by
  // on_start.
  EXPECT_EQ(log_count("Connect attempt to port 3149"), 2);
}

// Windows names: a backslash is appended to the directory always, and to the tools directory
// unless it ends with one; ".exe" follows the program name.
TEST_F(PostCompileRun, WindowsNamesForTheLoaderTheDirectoryAndTheRebootUtility) {
  host_.separator = '\\';
  host_.suffix = ".exe";
  // A forward slash does not count as the ending backslash, so "C:/z/" becomes "C:/z/\zobrin". The
  // directory gets its backslash even after an existing one, and quotes around it are dropped.
  struct Case {
    const char* tools;
    const char* path;
    const char* program;  // the loader's; the reboot utility's is the same with _reboot
    const char* dir_line;
  } cases[] = {
      {"C:\\z\\", "C:\\b", "C:\\z\\zobrin", "dir:C:\\b\\"},
      {"C:\\z", "C:\\b\\", "C:\\z\\zobrin", "dir:C:\\b\\\\"},
      {"C:/z/", "\"C:\\my b\"", "C:/z/\\zobrin", "dir:C:\\my b\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tools);
    host_.started.clear();
    host_.replaced.clear();
    // This run has to come before the FakeLoader below exists: with nobody listening, the utility
    // tries to start the loader and so reveals the program path. The default on_start then
    // refuses, hence status 1.
    EXPECT_EQ(run({"-file=blink", std::string("-path=") + c.path, std::string("-tools=") + c.tools})
                  .status,
              1);
    EXPECT_EQ(host_.started, std::vector<std::string>{std::string(c.program) + ".exe"});

    FakeLoader loader(3149, LoaderModel{});
    EXPECT_EQ(run({"-file=blink", std::string("-path=") + c.path, std::string("-tools=") + c.tools,
                   "-reboot"})
                  .status,
              0);
    EXPECT_EQ(host_.replaced, std::vector<std::string>{std::string(c.program) + "_reboot.exe"});
    EXPECT_TRUE(loader.received_line(c.dir_line));
  }
}

TEST_F(PostCompileRun, HandsOverOnlyAfterTheLoaderIsSetUpAndDisconnected) {
  FakeLoader loader(3149, LoaderModel{});
  Outcome r = run({"-reboot", "-file=blink", "-path=/b", "-tools=/opt/z"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(host_.replaced, std::vector<std::string>{"/opt/z/zobrin_reboot"});
  std::vector<std::string> texts = log_texts();
  // Guards the subtractions below, which would wrap round on an unsigned size smaller than 3.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "Sending command: auto:on");
  EXPECT_EQ(texts[texts.size() - 2], "Disconnect");
  EXPECT_EQ(texts.back(), "Running zobrin_reboot");

  // Its status is the utility's: a board it could not reboot is not a success.
  host_.reboot_status = 7;
  EXPECT_EQ(run({"-reboot", "-file=blink", "-path=/b", "-tools=/opt/z"}).status, 7);

  // reboot_status is still 7, yet the result is 1: when the utility could not be run, its status
  // is not used.
  host_.replace_works = false;
  r = run({"-reboot", "-file=blink", "-path=/b", "-tools=/opt/z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not run zobrin_reboot utility (r=0)\n");
  EXPECT_EQ(log_texts().back(), "Could not run zobrin_reboot utility (r=0)");
}

// The loader's working directory is not this one: a relative folder goes out in full, and the
// loader that holds it in full holds this build.
TEST_F(PostCompileRun, RelativeFolderIsSentInFullAndKnownInFull) {
  struct Case {
    char separator;
    const char* cwd;
    const char* path;
    std::string held;  // the loader's dir before
    std::vector<std::string> sent;
  } cases[] = {
      {'/', "/w", "build", "", {"status", "dir:/w/build/", "file:blink.hex", "status"}},
      {'/', "/w", "", "", {"status", "dir:/w/", "file:blink.hex", "status"}},
      {'/', "/w", "build", "/w/build/", {"status"}},
      {'/', "/w", "build", "build/", {"status", "dir:/w/build/", "file:blink.hex", "status"}},
      {'\\', "C:\\w", "build", "", {"status", "dir:C:\\w\\build\\", "file:blink.hex", "status"}},
      {'\\', "C:\\w", "build", "C:\\w\\build\\", {"status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " held as " + c.held);
    host_.separator = c.separator;
    host_.cwd = c.cwd;
    LoaderModel m;
    m.dir = c.held;
    // File, readability and auto mode already fit the request, so the directory decides alone.
    // Held as "/w/build/" it matches and one status is enough; held as "build/" it differs from
    // the full path and is sent again.
    m.file = "blink.hex";
    m.readable = 1;
    m.auto_ = 1;
    FakeLoader loader(3149, m);
    Outcome r = run({"-file=blink", std::string("-path=") + c.path});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(commands(loader), c.sent);
  }
}

// What the loader cannot take whole, or what would split a command line, is refused before
// anything is sent: the loader is not even looked for.
TEST_F(PostCompileRun, NamesTheLoaderCannotTakeAreRefusedBeforeConnecting) {
  const std::string dir_1017 = "/" + std::string(1016, 'd');  // 1018 bytes with its separator
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd_problem;
    std::string out;  // "" when the names are taken
    std::string cwd = "/w";
  } cases[] = {
      {"line feed in the folder",
       {"-file=blink", "-path=/tmp/x\nauto:on"},
       "",
       "Refusing the directory \"/tmp/x\\nauto:on\": it holds a control character (0x0A) (p)\n"},
      {"carriage return in the file",
       {"-file=blink\r", "-path=/b"},
       "",
       "Refusing the file name \"blink\\r\": it holds a control character (0x0D) (p)\n"},
      {"tab in the tools folder",
       {"-file=blink", "-path=/b", "-tools=/opt\tz"},
       "",
       "Refusing the tools directory \"/opt\\tz\": it holds a control character (0x09) (p)\n"},
      {"delete in the folder, inside quotes",
       {"-file=blink", "-path=\"/b\x7f\""},
       "",
       "Refusing the directory \"/b\\x7f\": it holds a control character (0x7F) (p)\n"},
      {"folder one byte too long",
       {"-file=blink", "-path=" + dir_1017 + "d"},
       "",
       "Refusing the directory \"" + dir_1017 +
           "d/\": 1019 bytes long, more than the 1018 "
           "Zobrin Loader can report in its status (p)\n"},
      {"folder of the longest length", {"-file=blink", "-path=" + dir_1017}, "", ""},
      {"file name one byte too long",
       {"-file=" + std::string(1014, 'f'), "-path=/b"},
       "",
       "Refusing the file name \"" + std::string(1014, 'f') +
           ".hex\": 1018 bytes long, more "
           "than the 1017 Zobrin Loader can report in its status (p)\n"},
      {"file name of the longest length", {"-file=" + std::string(1013, 'f'), "-path=/b"}, "", ""},
      {"no working directory",
       {"-file=blink", "-path=build"},
       "No such file or directory",
       "Unable to find the full path of the directory \"build\": No such file or directory "
       "(p)\n"},
      {"no working directory needed", {"-file=blink", "-path=/b"}, "No such file or directory", ""},
      // The folder made absolute is checked again: the working directory is not the user's.
      {"line feed in the working directory",
       {"-file=blink", "-path=build"},
       "",
       "Refusing the directory \"/tmp/x\\nauto:on/build\": it holds a control character (0x0A) "
       "(p)\n",
       "/tmp/x\nauto:on"},
      {"line feed in a working directory not needed",
       {"-file=blink", "-path=/b"},
       "",
       "",
       "/tmp/x\nauto:on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log_path().c_str());
    host_.cwd_problem = c.cwd_problem;
    host_.cwd = c.cwd;
    FakeLoader loader(3149, LoaderModel{});
    Outcome r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.out.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(loader.model().readable, 1);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(loader.connections(), 0);
    EXPECT_EQ(log_count(c.out.substr(0, c.out.size() - 1)), 1);
    EXPECT_EQ(log_count("Connect attempt to port 3149"), 0);
    EXPECT_TRUE(host_.started.empty());
  }
}

}  // namespace
}  // namespace zobrin
