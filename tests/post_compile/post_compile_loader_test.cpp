// zobrin_post_compile as the build environment runs it, against the real loader under Xvfb.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control_client.h"
#include "loader_probe.h"
#include "run_program.h"

extern char** environ;

namespace zobrin {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

const std::string bin_dir = ZOBRIN_BIN_DIR;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loaders started from this test run: the ones whose environment carries our private root.
std::vector<pid_t> our_loaders() {
  std::vector<pid_t> found;
  const char* root = std::getenv("ZOBRIN_TEST_ROOT");
  if (root == nullptr) return found;
  const std::string marker = std::string("ZOBRIN_TEST_ROOT=") + root;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(bin_dir) / "zobrin") continue;
    std::string env = slurp(entry.path() / "environ");
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, marker) == 0) found.push_back(std::stoi(name));
      at = end + 1;
    }
  }
  return found;
}

void end_process(pid_t pid, bool our_child) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (our_child ? ::waitpid(pid, nullptr, WNOHANG) == pid : ::kill(pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  if (our_child) ::waitpid(pid, nullptr, 0);
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    log_ = tmp_ / "zobrin_reboot_log.txt";
    fs::remove(log_);
    build_ = tmp_ / "sketch build";
    fs::create_directories(build_);
    // One data record and the end record.
    std::ofstream(build_ / "blink.hex") << ":0400000001020304F2\r\n:00000001FF\r\n";
    std::ofstream(build_ / "broken.hex") << "this is no HEX file\r\n";
  }
  void TearDown() override {
    if (loader_ > 0) end_process(loader_, true);
    for (pid_t pid : our_loaders()) end_process(pid, false);
    if (sim_ > 0) end_process(sim_, true);
    ::unsetenv("ZOBRIN_SIM");
    ::unsetenv("LC_ALL");
    if (!cwd_.empty()) fs::current_path(cwd_);
  }
  // The loader started next runs in this locale and working directory.
  void loader_environment(const char* locale, const fs::path& cwd) {
    ::setenv("LC_ALL", locale, 1);
    cwd_ = fs::current_path();
    fs::current_path(cwd);
  }
  // Starts the virtual board host; the loader started afterwards watches its boards.
  void start_sim() {
    std::string socket = (tmp_ / "sim.sock").string();
    ::setenv("ZOBRIN_SIM", socket.c_str(), 1);
    std::string path = bin_dir + "/zobrin_sim";
    char serve[] = "serve";
    char* argv[] = {path.data(), serve, nullptr};
    ASSERT_EQ(posix_spawn(&sim_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(sim({"ping", "--timeout", "10"}).status, 0);
  }
  testing::ProgramResult sim(const std::vector<std::string>& args) {
    return run_program(bin_dir + "/zobrin_sim", args, 30000);
  }
  // Polls the loader's status until done(status) holds, for up to 10 s.
  template <class Done>
  LoaderStatus wait_status(Done done) {
    return testing::poll_status([this] { return loader_status(); }, done);
  }
  // Starts the loader and waits until it answers on its control port.
  void start_loader() {
    std::string path = bin_dir + "/zobrin";
    char* argv[] = {path.data(), nullptr};
    ASSERT_EQ(posix_spawn(&loader_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(wait_for_loader()) << "the loader did not answer on its control port";
  }
  bool wait_for_loader() { return probe().wait_until_answering(); }
  LoaderStatus loader_status() {
    testing::LoaderProbe::Reading r = probe().read_status();
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.read);
    return r.status;
  }
  testing::LoaderProbe probe() { return testing::LoaderProbe(tmp_ / "probe"); }
  testing::ProgramResult post_compile(const std::vector<std::string>& args) {
    return run_program(bin_dir + "/zobrin_post_compile", args, 30000);
  }
  int log_count_prefix(const std::string& prefix) {
    int n = 0;
    std::ifstream in(log_, std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      auto colon = l.find(": ");
      if (colon != std::string::npos && l.compare(colon + 2, prefix.size(), prefix) == 0) ++n;
    }
    return n;
  }

  // The loader's settings file as it stands.
  static std::string settings_text() {
    return slurp(fs::path(std::getenv("XDG_CONFIG_HOME")) / "zobrin.conf");
  }
  // Lines sent on one connection as an older client would, and the reply line to each.
  std::vector<std::string> replies(const std::vector<std::string>& lines) {
    ControlClient c(system_clock(), {(tmp_ / "probe").string(), 0});
    c.control_init("probe");
    std::vector<std::string> got;
    if (!c.control_connect()) return got;
    for (const std::string& line : lines) {
      std::string reply;
      if (!c.control_send(line) || !c.control_read_line(reply, 1024, 5000)) break;
      got.push_back(reply);
    }
    c.control_disconnect();
    return got;
  }

  fs::path tmp_, log_, build_, cwd_;
  pid_t loader_ = -1;
  pid_t sim_ = -1;
};

TEST_F(LoaderTest, UsageWithoutConnecting) {
  start_loader();
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-path=" + build_.string()}}) {
    auto r = post_compile(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(
                  "\nzobrin_post_compile - inform the Zobrin Loader of freshly compiled code\n", 0),
              0u);
  }
  EXPECT_EQ(log_count_prefix("Connect attempt"), 0);
}

TEST_F(LoaderTest, QuotedPathIsLoadedAndAutomaticModeSwitchedOn) {
  start_loader();
  auto r = post_compile({"-file=blink", "-path=\"" + build_.string() + "\"", "-tools=" + bin_dir});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  LoaderStatus s = loader_status();
  EXPECT_EQ(s.dir, build_.string() + "/");
  EXPECT_EQ(s.file, "blink.hex");
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(s.online, 0);
  EXPECT_EQ(s.auto_, 1);
  EXPECT_EQ(log_count_prefix("Sending command: auto:on"), 1);

  // The loader now holds this directory and file: neither is sent again.
  fs::remove(log_);
  r = post_compile({"-file=blink", "-path=" + build_.string() + "/"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(log_count_prefix("Sending command: dir:"), 0);
  EXPECT_EQ(log_count_prefix("Sending command: file:"), 0);
  EXPECT_EQ(log_count_prefix("Sending command: auto:"), 0);
}

TEST_F(LoaderTest, UnreadableFileIsNamedWithoutHex) {
  start_loader();
  auto r = post_compile({"-file=broken", "-path=" + build_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Zobrin Loader could not find the file broken\n");
  EXPECT_EQ(loader_status().readable, 0);
}

TEST_F(LoaderTest, BoardOnlineInAutomaticModeSwitchesItOff) {
  start_sim();
  start_loader();
  std::ofstream(build_ / "a.hex") << ":0400000001020304F2\r\n:00000001FF\r\n";
  auto r = post_compile({"-file=a", "-path=" + build_.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A board that arrives while the file is unreadable stays online with automatic mode on.
  std::ofstream(build_ / "a.hex") << "garbage\r\n";
  fs::last_write_time(build_ / "a.hex", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_EQ(wait_status([](const LoaderStatus& s) { return s.readable == 0; }).auto_, 1);
  ASSERT_EQ(sim({"add", "b1", "0x1b", "--state", "bootloader"}).status, 0);
  LoaderStatus before = wait_status([](const LoaderStatus& s) { return s.online == 1; });
  ASSERT_EQ(before.online, 1);
  ASSERT_EQ(before.auto_, 1);
  ASSERT_EQ(before.state, 0);

  fs::remove(log_);
  r = post_compile({"-file=blink", "-path=" + build_.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(log_count_prefix("Sending command: auto:off"), 1);
  EXPECT_EQ(log_count_prefix("Sending command: auto:on"), 0);
  LoaderStatus after = loader_status();
  EXPECT_EQ(after.online, 1);
  EXPECT_EQ(after.auto_, 0);
  EXPECT_EQ(after.file, "blink.hex");
  EXPECT_EQ(after.readable, 1);
}

TEST_F(LoaderTest, LoaderIsStartedFromTheToolsDirectory) {
  auto r = post_compile({"-file=blink", "-path=" + build_.string(), "-tools=" + bin_dir + "/"});
  ASSERT_FALSE(r.timed_out) << "the started loader kept the utility's output open";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Opening Zobrin Loader...\n");
  int attempts = log_count_prefix("Connect attempt to port 3149");
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 21);
  EXPECT_EQ(our_loaders().size(), 1u);
  LoaderStatus s = loader_status();
  EXPECT_EQ(s.file, "blink.hex");
  EXPECT_EQ(s.readable, 1);
}

// A sketch whose path leaves ASCII is loaded, its bytes being the file system's, whatever the
// loader's locale and whether they are UTF-8 or not; the settings remember it only where that
// locale holds it as text.
TEST_F(LoaderTest, PathsOutsideAsciiLoadWhateverTheLoadersLocale) {
  struct Case {
    const char* locale;
    std::string dir;
    bool remembered;
  } cases[] = {
      {"C.UTF-8", (tmp_ / "M\xc3\xbasica" / "build").string(), true},
      {"C", (tmp_ / "M\xc3\xbasica" / "build").string(), false},
      {"C.UTF-8", (tmp_ / "caf\xe9").string(), false},
  };
  const fs::path cwd = tmp_ / "loader cwd";
  fs::create_directories(cwd);
  fs::copy_file(build_ / "blink.hex", cwd / "blink.hex", fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.dir);
    fs::create_directories(c.dir);
    fs::copy_file(build_ / "blink.hex", fs::path(c.dir) / "blink.hex",
                  fs::copy_options::overwrite_existing);
    loader_environment(c.locale, cwd);
    start_loader();
    auto r = post_compile({"-file=blink", "-path=" + c.dir, "-tools=" + bin_dir});
    LoaderStatus s = loader_status();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(s.dir, c.dir + "/");
    EXPECT_EQ(s.readable, 1);
    EXPECT_EQ(s.auto_, 1);
    EXPECT_EQ(s.file, "blink.hex");
    // The settings name the file only when it was read.
    const std::string settings = slurp(fs::path(std::getenv("XDG_CONFIG_HOME")) / "zobrin.conf");
    EXPECT_EQ(settings.find("Música") != std::string::npos, c.remembered) << settings;
    TearDown();
    loader_ = -1;
    fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "zobrin.conf");
  }
}

// Two builds of one sketch name: the older one where the loader runs, the newer one where
// the build environment runs the utility.
constexpr const char* kOlderProgram = ":0400000001020304F2\r\n:00000001FF\r\n";
constexpr const char* kNewerProgram = ":0400000005060708E2\r\n:00000001FF\r\n";

// The build environment runs the utility in the sketch's folder with a relative build folder,
// and the loader runs elsewhere, beside a build folder of the same name. The board gets the
// utility's file; a client that sends the folder relative is refused and changes nothing.
TEST_F(LoaderTest, RelativeBuildFolderIsTheUtilitysNotTheLoaders) {
  const fs::path loader_cwd = tmp_ / "loader cwd", project = tmp_ / "project";
  const std::string built = (project / "build").string() + "/";
  for (const auto& [dir, program] :
       {std::pair{loader_cwd, kOlderProgram}, {project, kNewerProgram}}) {
    fs::create_directories(dir / "build");
    std::ofstream(dir / "build" / "sketch.hex") << program;
  }
  start_sim();
  loader_environment("C.UTF-8", loader_cwd);
  start_loader();
  fs::current_path(project);

  auto r = post_compile({"-file=sketch", "-path=build", "-tools=" + bin_dir});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  LoaderStatus s = loader_status();
  EXPECT_EQ(s.dir, built);
  EXPECT_EQ(s.file, "sketch.hex");
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(s.auto_, 1);
  EXPECT_NE(settings_text().find("dir=" + built + "\n"), std::string::npos) << settings_text();

  // The loader holds this folder now: the next run from the same place sends neither name.
  fs::remove(log_);
  r = post_compile({"-file=sketch", "-path=build"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(log_count_prefix("Sending command: dir:"), 0);
  EXPECT_EQ(log_count_prefix("Sending command: file:"), 0);

  ASSERT_EQ(sim({"add", "b1", "0x1b", "--state", "bootloader"}).status, 0);
  ASSERT_EQ(sim({"wait", "b1", "running", "--timeout", "30"}).status, 0);
  EXPECT_EQ(sim({"verify", "b1", (project / "build" / "sketch.hex").string()}).status, 0);
  EXPECT_EQ(sim({"verify", "b1", (loader_cwd / "build" / "sketch.hex").string()}).status, 1);

  const std::string settings = settings_text();
  EXPECT_EQ(replies({"dir:build/\n", "file:sketch.hex\n"}),
            (std::vector<std::string>{"Ok", "Err, dir must be absolute"}));
  s = loader_status();
  EXPECT_EQ(s.dir, built);
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(settings_text(), settings);
}

// A build folder longer than the status line holds is refused before anything is sent, and a
// loader that holds one anyway (remembered from an earlier run) still reports a status the
// utilities read: every later hand-over works.
TEST_F(LoaderTest, BuildFolderTooLongForTheStatusLine) {
  fs::path long_dir = tmp_;
  while (long_dir.string().size() < 1100) long_dir /= std::string(100, 'd');
  fs::create_directories(long_dir);
  fs::copy_file(build_ / "blink.hex", long_dir / "blink.hex");
  const std::string long_text = long_dir.string() + "/";
  start_loader();
  ASSERT_EQ(post_compile({"-file=blink", "-path=" + build_.string()}).status, 0);

  fs::remove(log_);
  auto r = post_compile({"-file=blink", "-path=" + long_dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Refusing the directory \"" + long_text +
                       "\": " + std::to_string(long_text.size()) +
                       " bytes long, more than the 1018 Zobrin Loader can report in its status "
                       "(p)\n");
  EXPECT_EQ(log_count_prefix("Refusing the directory \"" + long_text + "\": "), 1);
  EXPECT_EQ(log_count_prefix("Connect attempt"), 0);
  EXPECT_EQ(replies({"dir:" + long_text + "\n", "file:blink.hex\n"}),
            (std::vector<std::string>{"Ok", "Err, dir longer than 1018 bytes"}));
  EXPECT_EQ(loader_status().dir, build_.string() + "/");
  EXPECT_EQ(settings_text().find(long_text), std::string::npos);
  r = post_compile({"-file=blink", "-path=" + build_.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // Remembered from a loader that took it.
  end_process(loader_, true);
  loader_ = -1;
  std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "zobrin.conf")
      << "dir=" << long_text << "\nfile=blink.hex\n";
  start_loader();
  testing::LoaderProbe::Reading held = probe().read_status();
  ASSERT_TRUE(held.read);
  EXPECT_EQ(held.status.dir, "");
  EXPECT_EQ(held.status.file, "blink.hex");
  EXPECT_EQ(held.status.readable, 1);
  r = post_compile({"-file=blink", "-path=" + build_.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(loader_status().dir, build_.string() + "/");
}

// A line feed in a name would end the command there and make the rest a command of its own.
TEST_F(LoaderTest, LineFeedInTheBuildFolderIsRefusedAndNothingIsSent) {
  start_loader();
  ASSERT_TRUE(probe().commands({"dir:" + build_.string() + "/\n", "file:blink.hex\n"}));
  fs::remove(log_);
  auto r = post_compile({"-file=blink", "-path=/tmp/x\nauto:on"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Refusing the directory \"/tmp/x\\nauto:on\": it holds a control character (0x0A) "
            "(p)\n");
  EXPECT_EQ(log_count_prefix("Refusing the directory \"/tmp/x\\nauto:on\""), 1);
  EXPECT_EQ(log_count_prefix("Connect attempt"), 0);
  LoaderStatus s = loader_status();
  EXPECT_EQ(s.auto_, 0);
  EXPECT_EQ(s.dir, build_.string() + "/");
  EXPECT_EQ(s.readable, 1);
}

}  // namespace
}  // namespace zobrin
