// zobrin_reboot with the real loader window (under Xvfb) and the virtual board host: the board
// is asked to reboot, the loader programs it, and the utility sees it arrive.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "control_client.h"
#include "loader_probe.h"
#include "run_program.h"

namespace zobrin {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

const std::string bin_dir = ZOBRIN_BIN_DIR;
const fs::path fixtures = ZOBRIN_FIXTURES_DIR;

// A log that does not exist gives an empty vector, so a missing log shows up as failed counts
// rather than as an error here.
std::vector<std::string> log_messages(const fs::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log, std::ios::binary);
  for (std::string l; std::getline(in, l);) {
    // The stream is binary, so a CR before the newline survives `getline` and would spoil the
    // exact comparisons.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    auto at = l.find(" reboot: ");
    // The marker " reboot: " is 9 characters long, so a line ending in " reboot: Success" yields
    // "Success". Lines without the marker are dropped.
    if (at != std::string::npos) out.push_back(l.substr(at + 9));
  }
  return out;
}
int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // `rfind` with position 0 can only match at the start of the line, which makes this a
  // starts-with test; the bool adds 0 or 1.
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

class RebootWithLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    log_ = tmp_ / "zobrin_reboot_log.txt";
    sketch_ = tmp_ / "sketch build";
    fs::create_directories(sketch_);
    fs::copy_file(fixtures / "demo" / "blink.hex", sketch_ / "blink.hex",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "demo" / "blink.elf", sketch_ / "blink.elf",
                  fs::copy_options::overwrite_existing);
    std::string socket = (tmp_ / "sim.sock").string();
    ::setenv("ZOBRIN_SIM", socket.c_str(), 1);
    spawn(bin_dir + "/zobrin_sim", {"serve"}, sim_);
    ASSERT_EQ(sim({"ping", "--timeout", "10"}).status, 0);
    spawn(bin_dir + "/zobrin", {}, loader_);
    ASSERT_TRUE(wait_for_loader()) << "the loader did not answer on its control port";
    ASSERT_TRUE(command({"dir:" + sketch_.string() + "/\n", "file:blink.hex\n"}));
    fs::remove(log_);
  }
  void TearDown() override {
    stop(loader_);
    stop(sim_);
    ::unsetenv("ZOBRIN_SIM");
  }
  static void spawn(const std::string& path, std::vector<std::string> args, pid_t& pid) {
    pid = testing::start_program(path, args);
    ASSERT_GT(pid, 0) << path;
  }
  static void stop(pid_t& pid) {
    testing::end_program(pid);
    pid = -1;
  }
  testing::ProgramResult sim(const std::vector<std::string>& args) {
    return run_program(bin_dir + "/zobrin_sim", args, 60000);
  }
  // Commands on one client connection, each answered "Ok".
  bool command(const std::vector<std::string>& lines) { return probe().commands(lines); }
  bool wait_for_loader() { return probe().wait_until_answering(); }
  LoaderStatus status() {
    testing::LoaderProbe::Reading r = probe().read_status();
    return r.connected && r.read ? r.status : LoaderStatus{};
  }
  template <class Done>
  LoaderStatus wait_status(Done done) {
    return testing::poll_status([this] { return status(); }, done);
  }
  testing::LoaderProbe probe() { return testing::LoaderProbe(tmp_ / "probe"); }
  // The board was programmed with the sketch and runs it. With EEPROM data the loader first
  // reboots the board into the EEPROM writer, so one reboot alone proves nothing yet.
  void expect_programmed(const std::string& board) {
    EXPECT_EQ(sim({"wait", board, "reboot", "--timeout", "30", "--since", "0"}).status, 0);
    testing::ProgramResult v;
    for (int i = 0; i < 300; ++i) {
      v = sim({"verify", board, (sketch_ / "blink.hex").string()});
      if (v.status == 0 && sim({"wait", board, "running", "--timeout", "0.1"}).status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(sim({"wait", board, "running", "--timeout", "10"}).status, 0);
  }

  fs::path tmp_, log_, sketch_;
  pid_t sim_ = -1, loader_ = -1;
};

// Built from `fixtures`, so it must stay below it: objects at namespace scope in one file are
// initialised in the order they are written.
const std::string old_program = (fixtures / "firmware" / "avr" / "at90usb162.hex").string();

// The last line names the file the loader programmed as it is, whatever its letters: the
// utility asks for UTF-8 names. One that has no UTF-8 form is still said to be programmed.
struct NamedFile {
  const char* name;
  const char* file;  // in the sketch folder
  const char* line;  // the utility's last line
};

class ProgrammedFileNamed : public RebootWithLoader,
                            public ::testing::WithParamInterface<NamedFile> {};

TEST_P(ProgrammedFileNamed, InTheLastLine) {
  const NamedFile c = GetParam();
  fs::copy_file(sketch_ / "blink.hex", sketch_ / c.file);
  ASSERT_TRUE(command({"dir:" + sketch_.string() + "/\n", std::string("file:") + c.file + "\n"}));
  ASSERT_EQ(status().readable, 1);
  ASSERT_EQ(sim({"add", "b1", "0x1B", "--state", "running", "--program", old_program}).status, 0);

  auto r = run_program(bin_dir + "/zobrin_reboot", {}, 60000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, std::string(c.line) + "\n");
  const auto log = log_messages(log_);
  EXPECT_EQ(count_prefix(log, "Names in UTF-8"), 1);
  EXPECT_EQ(count_prefix(log, c.line), 1);
  EXPECT_EQ(sim({"verify", "b1", (sketch_ / c.file).string()}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgrammedFileNamed,
    ::testing::Values(NamedFile{"Polish", "szkic ł.hex",
                                "Zobrin: szkic ł.hex is programmed into the board (r)"},
                      NamedFile{"Cjk", "板.hex", "Zobrin: 板.hex is programmed into the board (r)"},
                      NamedFile{"Latin1Bytes", "caf\xE9.hex",
                                "Zobrin: the file is programmed into the board (r)"}),
    [](const ::testing::TestParamInfo<NamedFile>& i) { return std::string(i.param.name); });

// Each case has a loader of its own: a second board arriving soon after the first one's
// reboot would meet the loader's reboot-too-soon guard.
class RunningBoard : public RebootWithLoader, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunningBoard, RebootedThenProgrammed) {
  std::string interface = GetParam();
  ASSERT_EQ(sim({"add", "b1", "0x1B", "--state", "running", "--interface", interface, "--program",
                 old_program})
                .status,
            0);
  // Without this check a board that already held the sketch would make the later verify
  // meaningless.
  ASSERT_NE(sim({"verify", "b1", (sketch_ / "blink.hex").string()}).status, 0);

  auto r = run_program(bin_dir + "/zobrin_reboot", {"-v"}, 60000);
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_FALSE(r.out.empty());
  // Takes the last line, starting the search before the final newline. For "a\nSuccess\n" (10
  // characters) it starts at 8, finds the newline at 1 and leaves "Success\n". With a single line
  // `rfind` gives npos, and adding 1 wraps to 0, the whole text.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Success\n") << r.out;
  auto log = log_messages(log_);
  EXPECT_EQ(count_prefix(log, "Sending command: auto:on"), 1);
  EXPECT_EQ(count_prefix(log, "do_reset (" + interface), 1);
  EXPECT_EQ(count_prefix(log, "Success"), 1);
  // Compares the last message but one; the size check turns a short log into a failed comparison
  // instead of an access out of range.
  EXPECT_EQ(log.size() >= 2 ? log[log.size() - 2] : "",
            "Zobrin: blink.hex is programmed into the board (r)");
  expect_programmed("b1");
  EXPECT_EQ(status().auto_, 1);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, RunningBoard, ::testing::Values("serial", "hid"));

// Standard error says why the board did not get the program; each case leaves the board
// without the sketch. The status fails what failed (the file refused, a write), not a board
// that did not answer: the loader then waits for it in automatic mode, as the line says.
struct NotProgrammed {
  const char* name;
  const char* add;       // the board, as `zobrin_sim add b1 ...` takes it
  const char* settings;  // then `zobrin_sim set b1 ...`, or empty
  int status;
  const char* said;  // the start of the line on standard error
};

class BoardNotProgrammed : public RebootWithLoader,
                           public ::testing::WithParamInterface<NotProgrammed> {};

TEST_P(BoardNotProgrammed, TheReasonOnStandardError) {
  const NotProgrammed c = GetParam();
  std::vector<std::string> add{"add", "b1"};
  for (std::istringstream in(c.add); in;) {
    std::string word;
    if (in >> word) add.push_back(word == "OLD" ? old_program : word);
  }
  ASSERT_EQ(sim(add).status, 0);
  if (*c.settings) {
    ASSERT_EQ(sim({"set", "b1", c.settings}).status, 0);
  }

  auto r = run_program(bin_dir + "/zobrin_reboot", {}, 60000);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err.rfind(std::string("Zobrin: ") + c.said, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("is programmed into the board"), std::string::npos) << r.err;
  EXPECT_NE(sim({"verify", "b1", (sketch_ / "blink.hex").string()}).status, 0);
  const auto log = log_messages(log_);
  EXPECT_EQ(count_prefix(log, std::string("Zobrin: ") + c.said), 1);
  if (c.status == 0) {
    EXPECT_EQ(status().auto_, 1);  // waiting for the board, which the line tells of
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardNotProgrammed,
    ::testing::Values(
        // The sketch was built for a Zobrin 2.0; this board is a 3.2.
        NotProgrammed{"BuiltForAnotherModel", "0x21 --state running --program OLD", "", 1,
                      "the board was NOT programmed: File Compatibility Error: \"blink.hex\" is "
                      "compiled for Zobrin 2.0"},
        NotProgrammed{"RequestIgnored", "0x1B --state running --interface hid --program OLD",
                      "feature_refused=1", 0,
                      "the board was NOT programmed: it did not answer the request to reboot"},
        NotProgrammed{"WriteFails", "0x1B --state running --program OLD", "fail_writes=1", 1,
                      "programming the board FAILED: writing the "}),
    [](const ::testing::TestParamInfo<NotProgrammed>& i) { return std::string(i.param.name); });

// The loader's reboot-too-soon guard refuses the board that arrives in its bootloader less
// than a second after the reboot that ended the programming: the programmed board itself
// falling straight back (its file leaves the flash blank), or a second board that arrived
// meanwhile, as on a production line. Either is an outcome of its own, right after the
// programmed one; the utility reports what its own board got. A second board that arrives while
// the first one is away running its EEPROM writer is not taken for it coming back.
enum class Second { none, during_blocks, during_eeprom_writer };
struct GuardAfterProgramming {
  const char* name;
  const char* file;     // in the sketch folder
  Second second_board;  // when a second board arrives
  const char* running;  // the state the first board ends in
};

class RebootTooSoonAfterProgramming : public RebootWithLoader,
                                      public ::testing::WithParamInterface<GuardAfterProgramming> {
};

TEST_P(RebootTooSoonAfterProgramming, ProgrammedIsReported) {
  const GuardAfterProgramming c = GetParam();
  std::ofstream(sketch_ / "blank.hex") << ":00000001FF\r\n";
  // Without EEPROM data there is no EEPROM writer.
  if (c.second_board == Second::during_blocks) fs::remove(sketch_ / "blink.elf");
  ASSERT_TRUE(command({"dir:" + sketch_.string() + "/\n", std::string("file:") + c.file + "\n"}));
  ASSERT_EQ(sim({"add", "b1", "0x1B", "--state", "running", "--program", old_program}).status, 0);
  if (c.second_board == Second::during_blocks) {
    // Slow enough that the second board is there before the first one's reboot.
    ASSERT_EQ(sim({"set", "b1", "block_ms=100"}).status, 0);
  } else if (c.second_board == Second::during_eeprom_writer) {
    // Away long enough that the second board is there before the first one is back.
    ASSERT_EQ(sim({"set", "b1", "eeprom_ms=3000"}).status, 0);
  }
  if (c.second_board != Second::none) {
    ASSERT_EQ(sim({"add", "b2", "0x1B", "--state", "unplugged"}).status, 0);
  }
  fs::remove(log_);

  testing::ProgramResult r;
  std::thread utility([&] { r = run_program(bin_dir + "/zobrin_reboot", {}, 60000); });
  if (c.second_board != Second::none) {
    const char* away = c.second_board == Second::during_blocks ? "block" : "eeprom";
    EXPECT_EQ(sim({"wait", "b1", away, "--timeout", "30", "--since", "0"}).status, 0);
    EXPECT_EQ(sim({"set", "b2", "state=bootloader"}).status, 0);
  }
  utility.join();

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("NOT programmed"), std::string::npos) << r.err;
  const auto log = log_messages(log_);
  EXPECT_EQ(
      count_prefix(log, std::string("Zobrin: ") + c.file + " is programmed into the board (r)"), 1);
  EXPECT_EQ(sim({"verify", "b1", (sketch_ / c.file).string()}).status, 0);
  EXPECT_EQ(sim({"wait", "b1", c.running, "--timeout", "10"}).status, 0);
  // The guard did fire: a board waits in its bootloader, unprogrammed, and automatic mode is off.
  const LoaderStatus after = wait_status([](const LoaderStatus& s) { return s.auto_ == 0; });
  EXPECT_EQ(after.auto_, 0);
  EXPECT_EQ(after.online, 1);
  EXPECT_EQ(after.online_count, 2u);
  if (c.second_board != Second::none) {
    EXPECT_NE(sim({"verify", "b2", (sketch_ / c.file).string()}).status, 0);
    EXPECT_NE(sim({"wait", "b2", "block", "--timeout", "0", "--since", "0"}).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebootTooSoonAfterProgramming,
    ::testing::Values(
        GuardAfterProgramming{"FallsStraightBack", "blank.hex", Second::none, "bootloader"},
        GuardAfterProgramming{"SecondBoardArrives", "blink.hex", Second::during_blocks, "running"},
        GuardAfterProgramming{"SecondBoardArrivesDuringTheEepromWriter", "blink.hex",
                              Second::during_eeprom_writer, "running"}),
    [](const ::testing::TestParamInfo<GuardAfterProgramming>& i) {
      return std::string(i.param.name);
    });

TEST_F(RebootWithLoader, BoardAlreadyInItsBootloaderWithAutomaticModeOn) {
  // A board that arrives while the file is unreadable waits in its bootloader, unprogrammed.
  std::ofstream(sketch_ / "bad.hex") << "garbage\r\n";
  ASSERT_TRUE(command({"auto:on\n"}));
  // The answer is not checked here; `readable` being 0 on the next line is what confirms that the
  // bad file is in effect.
  command({"dir:" + sketch_.string() + "/\n", "file:bad.hex\n"});
  ASSERT_EQ(status().readable, 0);
  ASSERT_EQ(sim({"add", "b1", "0x1B", "--state", "bootloader"}).status, 0);
  ASSERT_EQ(wait_status([](const LoaderStatus& s) { return s.online == 1; }).online, 1);
  ASSERT_TRUE(command({"dir:" + sketch_.string() + "/\n", "file:blink.hex\n"}));
  // Pins the starting point: a good file, the board online and automatic mode on, yet the board
  // still lacks the sketch. Success below can then be put down to the utility.
  LoaderStatus before = status();
  ASSERT_EQ(before.readable, 1);
  ASSERT_EQ(before.online, 1);
  ASSERT_EQ(before.auto_, 1);
  ASSERT_EQ(before.state, 0);
  ASSERT_NE(sim({"verify", "b1", (sketch_ / "blink.hex").string()}).status, 0);
  fs::remove(log_);

  auto r = run_program(bin_dir + "/zobrin_reboot", {"-v"}, 60000);
  EXPECT_EQ(r.status, 0) << r.out;
  // The two commands must appear on consecutive lines, off before on.
  EXPECT_NE(r.out.find("send: auto:off\nsend: auto:on\n"), std::string::npos) << r.out;
  auto log = log_messages(log_);
  EXPECT_EQ(count_prefix(log, "Sending command: auto:off"), 1);
  EXPECT_EQ(count_prefix(log, "Sending command: auto:on"), 1);
  // The board is already in its bootloader, so no reboot request may be sent to it.
  EXPECT_EQ(count_prefix(log, "do_reset"), 0);
  expect_programmed("b1");
}

}  // namespace
}  // namespace zobrin
