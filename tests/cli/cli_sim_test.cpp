// zobrin_cli end to end: the real program against the real virtual board host, each case on a
// host of its own. What the boards received is read back from the host.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cli_environment.h"
#include "cli_run.h"
#include "cli_test_support.h"
#include "clock.h"
#include "hid_host.h"
#include "reboot_requests.h"

namespace zobrin::cli::testing {
namespace {

using zobrin::test::SimProcess;

// Drives the command-line program against virtual boards and judges it by exit status, by the text
// on both output streams and by the events the host recorded. SetUp gives each test an empty
// directory and a host without boards, so names such as b1 are free again and event counts start
// at zero. A test adds boards, sets their faults, runs the program, then reads the boards back
// through verified, running and blocks. Counts add up over all runs within one test, so what a
// later run is expected to show includes what earlier runs did.
class CliOnSim : public ::testing::Test {
 protected:
  // A parameterised test's name holds a slash, as in
  // RefusesWithTheWindowsTextAndStatusThree/too_large, so the path can be two levels deep and
  // create_directories has to make both. The suite's name is not part of the path, so tests that
  // run at the same time need different names.
  void SetUp() override {
    dir_ = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Nothing removes the directory after a test. Clearing it first keeps an earlier run's files,
    // such as the cli.err that one test polls, from being read as this run's.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sim_ = std::make_unique<SimProcess>();
  }
  // ASSERT_EQ needs a void function and returns from this helper alone: a board that cannot be
  // added is recorded as a failure, but the test body goes on. The same holds for set.
  void add(const std::string& name_and_model) { ASSERT_EQ(sim_->run("add " + name_and_model), 0); }
  void set(const std::string& name_and_settings) {
    ASSERT_EQ(sim_->run("set " + name_and_settings), 0);
  }
  // Asks the host to compare the board's memory with the file. A mismatch is already recorded as a
  // failure here, with the host's own explanation, so this helper cannot be used to expect that a
  // board differs.
  bool verified(const std::string& board, const std::string& hex) {
    std::string out;
    const bool ok = sim_->run("verify " + board + " '" + hex + "'", &out) == 0;
    if (!ok) ADD_FAILURE() << board << ": " << out;
    return ok;
  }
  // A wait with a timeout, not a single look, because a board may still be on its way from its
  // bootloader to its program when the command returns. It answers at once for a board that
  // already runs.
  bool running(const std::string& board) {
    return sim_->run("wait " + board + " running --timeout 10") == 0;
  }
  // Counts the block writes the host recorded for this board since the test began. Zero is how the
  // tests show that a refused or passed-over board was not written to. Blocks of a bootloader
  // upgrade count too, so the number can exceed the program's own blocks.
  int blocks(const std::string& board) { return count_events(*sim_, board, "block"); }

  fs::path dir_;
  std::unique_ptr<SimProcess> sim_;
};

// One row per board model: usage goes to the host's add command as the model, hex is a path that
// fixture() resolves, and eeprom decides whether one EEPROM event or none is expected.
struct Model {
  const char* usage;
  const char* hex;
  bool eeprom;  // the ELF file beside it carries EEPROM data
};

class EveryModel : public CliOnSim, public ::testing::WithParamInterface<Model> {};

// The full success path for one model. Standard error must be empty, the result line must appear
// once, and the host must agree on both the contents and the running state, so a program that
// merely reports success does not pass.
TEST_P(EveryModel, ProgrammedVerifiedAndRunning) {
  const Model m = GetParam();
  add(std::string("b1 ") + m.usage);
  const auto r = cli({fixture(m.hex)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, "), 1) << r.out;
  EXPECT_EQ(count_lines_with(r.out, ", rebooted"), 1) << r.out;
  EXPECT_TRUE(verified("b1", fixture(m.hex)));
  EXPECT_TRUE(running("b1"));
  // Only the .hex is named on the command line, while the EEPROM data sits in the ELF beside it.
  // The one event on the AVR rows therefore shows that the ELF was found and its data written; the
  // ARM rows must show none.
  EXPECT_EQ(count_events(*sim_, "b1", "eeprom"), m.eeprom ? 1 : 0);
  // ARM boards refuse writes while they erase, which the transport waits out; a wrong report
  // layout is refused for good.
  EXPECT_EQ(count_events(*sim_, "b1", "refused"), 0);
}

// Models 0x1E and 0x21 share mk20dx256.hex, so a file built for that chip has to be accepted on
// either of them.
INSTANTIATE_TEST_SUITE_P(Models, EveryModel,
                         ::testing::Values(Model{"0x19", "firmware/avr/at90usb162.hex", true},
                                           Model{"0x1A", "firmware/avr/at90usb646.hex", true},
                                           Model{"0x1B", "firmware/avr/atmega32u4.hex", true},
                                           Model{"0x1C", "firmware/avr/at90usb1286.hex", true},
                                           Model{"0x1D", "firmware/arm/mk20dx128.hex", false},
                                           Model{"0x1E", "firmware/arm/mk20dx256.hex", false},
                                           Model{"0x1F", "firmware/arm/mk64fx512.hex", false},
                                           Model{"0x20", "firmware/arm/mkl26z64.hex", false},
                                           Model{"0x21", "firmware/arm/mk20dx256.hex", false},
                                           Model{"0x22", "firmware/arm/mk66fx1m0.hex", false}));

// Release 0x0101 is shown as bootloader 1.01 and must become 1.02 before the program is written.
// The ELF is what gets programmed, but the board is compared with the .hex, so both files have to
// yield the same image.
TEST_F(CliOnSim, OldBootloaderIsUpgradedFirstAndTheFileNamedByItsElf) {
  add("b1 0x1D --release 0x0101");
  const auto r = cli({fixture("firmware/arm/mk20dx128.elf")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, Zobrin 3.0 (MK20DX128), bootloader 1.01, 1 block in "),
            1)
      << r.out;
  EXPECT_EQ(count_lines_with(r.out, "bootloader upgraded to 1.02, rebooted"), 1) << r.out;
  // The update event tells the upgrade apart from ordinary writing. Block events would not, since
  // the upgrade's own writes are recorded as blocks as well, while the result line speaks of the
  // program's 1 block alone.
  EXPECT_EQ(count_events(*sim_, "b1", "update"), 1);
  EXPECT_TRUE(verified("b1", fixture("firmware/arm/mk20dx128.hex")));
}

// Leaving out the reboot must show in two places: the result line says where the board was left,
// and the host has recorded no reboot event. The program itself is written as usual.
TEST_F(CliOnSim, NoReboot_LeavesTheBoardInItsBootloader) {
  add("b1 0x21");
  const auto r = cli({"--no-reboot", fixture("firmware/arm/mk20dx256.hex")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, "), 1) << r.out;
  EXPECT_EQ(count_lines_with(r.out, ", left in its bootloader"), 1) << r.out;
  EXPECT_EQ(count_events(*sim_, "b1", "reboot"), 0);
  EXPECT_TRUE(verified("b1", fixture("firmware/arm/mk20dx256.hex")));
}

// The name is more than a label: it becomes the test's suffix, so it must be unique and made of
// letters, digits and underscores, and the test body compares it to choose what to write into
// case.hex. Renaming a row without changing the body leaves its file empty.
struct Refusal {
  const char* name;
  const char* model;
  const char* file;                       // a fixture, or "" for the case's own file
  std::vector<std::string> expected_err;  // each line must be in standard error
};

class StartCheck : public CliOnSim, public ::testing::WithParamInterface<Refusal> {};

// Each case must end before the first write: status 3, no result line with ok, and no block on the
// board. Model and file are paired so that the file is the one reason to refuse.
TEST_P(StartCheck, RefusesWithTheWindowsTextAndStatusThree) {
  const Refusal c = GetParam();
  add(std::string("b1 ") + c.model);
  std::string file = c.file;
  // Three kinds of file meet here: one written for the case, one that must not exist, and a
  // fixture. The case called empty matches none of the names compared below, so opening the stream
  // leaves a file of zero bytes. The stream closes at the end of this branch, which puts the
  // contents on disk before the program reads them.
  if (file.empty()) {
    file = (dir_ / "case.hex").string();
    std::ofstream out(file);
    if (std::string(c.name) == "unreadable") out << ":10000000garbage\n";
    // The second address, 0x3E00 or 15872, lies past the code size of model 0x19, while the first
    // fits. The file is thus well formed but too large for this one board.
    if (std::string(c.name) == "too_large") out << hex_with_data_at({0x0000, 0x3E00});
    if (std::string(c.name) == "incomplete")
      out << without_end_record("firmware/avr/atmega32u4.hex");
  } else if (file.rfind("missing", 0) == 0) {
    // SetUp has just emptied this directory, so the name is certain not to exist there.
    file = (dir_ / file).string();
  } else {
    file = fixture(file);
  }
  const auto r = cli({file});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // Each text is searched for on its own, so their order is not checked and other output may stand
  // between them. Where lines must follow each other directly, the row joins them in one string
  // with line breaks.
  for (const std::string& line : c.expected_err)
    EXPECT_NE(r.err.find(line), std::string::npos) << "missing: " << line << "\nin: " << r.err;
  EXPECT_EQ(count_lines_with(r.out, ": ok"), 0) << r.out;
  EXPECT_EQ(blocks("b1"), 0);
}

const std::string kCompatibility =
    "zobrin_cli: b1: File Compatibility Error\n"
    "\"blink.hex\" is not compiled for this board.\n\nCompiled for:  \"Zobrin 2.0 (ATMEGA32U4)\"\n"
    "This board is:  \"Zobrin 3.2 (MK20DX256)\"\n\nYou must configure for the correct board type."
    "\n\nTo change the board configuration in the Arduino IDE,\nuse the Tools -> Boards menu.\n";

// The line number 24 in the incomplete case comes from the atmega32u4.hex fixture with its end
// record taken off, and has to change when that fixture does. The last argument turns each row's
// name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartCheck,
    ::testing::Values(
        Refusal{"unreadable",
                "0x21",
                "",
                {"zobrin_cli: File Error\nUnable to program because the file is not readable\n",
                 "ihex: parse error line 1"}},
        // Left by an interrupted copy or a build still writing: never programmed, nor erased.
        Refusal{"incomplete",
                "0x1B",
                "",
                {"zobrin_cli: File Error\nUnable to program because the file is not readable\n"
                 "ihex: incomplete file, no end-of-file record after line 24\n"}},
        Refusal{"empty",
                "0x1B",
                "",
                {"zobrin_cli: File Error\nUnable to program because the file is not readable\n"
                 "ihex: empty file\n"}},
        Refusal{"missing",
                "0x21",
                "missing.hex",
                {"zobrin_cli: File Error\nUnable to program because the file is not readable\n"}},
        Refusal{"compatibility",
                "0x21",
                "demo/blink.hex",
                {kCompatibility,
                 "zobrin_cli: b1: refused, Zobrin 3.2 (MK20DX256), bootloader "
                 "1.05: File Compatibility Error\n"}},
        Refusal{"too_large",
                "0x19",
                "",
                {"zobrin_cli: b1: File Too Large\nThe file contains data beyond the maximum "
                 "usable\naddress.  If you continue, only the portion which\nfits within the "
                 "chip will be programmed.  All other\ndata will be ignored.\n",
                 ": File Too Large\n"}}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// --force lifts the size check but not the board check. The too-large text still goes to standard
// error although the status is 0, and a file for another model is still refused with 3.
TEST_F(CliOnSim, ForceProgramsThePartThatFits_ButNotAnotherBoardsFile) {
  add("b1 0x19");
  const std::string file = (dir_ / "large.hex").string();
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the program opens it.
  std::ofstream(file) << hex_with_data_at({0x0000, 0x3E00});
  const auto r = cli({"--force", file});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("zobrin_cli: b1: File Too Large\n"), std::string::npos) << r.err;
  EXPECT_EQ(blocks("b1"), 1);  // block 0; the data at 0x3E00 lies past the code size
  EXPECT_TRUE(verified("b1", file));

  // Added after the first run, so that run had b1 alone to choose from. --board then directs the
  // second run at b2, whatever state b1 is in.
  add("b2 0x21");
  const auto other = cli({"--force", "--board", "b2", fixture("demo/blink.hex")});
  EXPECT_EQ(other.status, 3) << other.out << other.err;
  EXPECT_EQ(blocks("b2"), 0);
}

// The settings are handed to the host's set command before the run starts. The reason begins with
// the colon before the message and ends with a line break, which ties it to the end of its line:
// words added after it make the case fail.
struct Fault {
  const char* name;
  const char* model;
  const char* settings;
  const char* hex;
  const char* reason;
};

class HostFault : public CliOnSim, public ::testing::WithParamInterface<Fault> {};

// Whatever the fault, the run must end with status 1, name the board in a FAILED line with the
// reason, and print no ok on standard output.
TEST_P(HostFault, EndsInFailureNeverSuccess) {
  const Fault f = GetParam();
  add(std::string("b1 ") + f.model);
  set(std::string("b1 ") + f.settings);
  const auto r = cli({fixture(f.hex)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(count_lines_with(r.out, ": ok"), 0) << r.out;
  EXPECT_NE(r.err.find("zobrin_cli: b1: FAILED, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(f.reason), std::string::npos) << r.err;
}

// The faults strike at different steps. With EEPROM data in the file, the first write is that of
// the EEPROM writer, which is why fail_writes=1 reports the writer and not the flash. A board busy
// for 4000 ms outlasts the wait that covers an ordinary erase. The addresses in the messages
// depend on the fixtures, so replacing one can change them.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostFault,
    ::testing::Values(
        Fault{"failed_write", "0x1B", "fail_writes=1", "firmware/avr/atmega32u4.hex",
              ": writing the EEPROM writer block at 0x000000 failed: injected write failure\n"},
        Fault{"unplug_mid_write", "0x1F", "unplug_at_block=2", "firmware/arm/mk64fx512.hex",
              ": writing the flash block at 0x018000 failed: no such device; the board is gone "
              "(unplugged?)\n"},
        Fault{"reboot_ignored", "0x21", "ignore_reboot=1", "firmware/arm/mk20dx256.hex",
              ": the program was written, but the board did not leave its bootloader after the "
              "reboot request\n"},
        Fault{"never_returns", "0x1B", "never_return=1", "firmware/avr/atmega32u4.hex",
              ": the board did not come back from the EEPROM writer\n"},
        Fault{"busy", "0x1F", "busy_ms=4000", "firmware/arm/mk64fx512.hex",
              ": writing the flash block at 0x000000 failed: busy erasing\n"}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

// A file that does not exist yet gives an empty string and no error, so a caller can poll for
// output that another process has still to write.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parameter is the value for the host's --interface option, so each test of this suite runs
// once for a board reached over a serial port and once over HID.
class RebootFirst : public CliOnSim, public ::testing::WithParamInterface<const char*> {};

// The board starts with another program than the one written, so the final comparison cannot pass
// on what was there before.
TEST_P(RebootFirst, RunningBoardIsRebootedThenProgrammed) {
  add(std::string("b1 0x1B --state running --interface ") + GetParam() + " --program " +
      fixture("firmware/avr/at90usb162.hex"));
  // Without --reboot-first a running board is no candidate: the run ends with 4 and leaves it
  // alone. The single request counted after the second run also proves that this first one sent
  // none.
  const auto none = cli({fixture("demo/blink.hex")});
  EXPECT_EQ(none.status, 4) << none.out << none.err;
  EXPECT_NE(none.err.find("zobrin_cli: no board in its bootloader"), std::string::npos) << none.err;

  const auto r = cli({"--reboot-first", fixture("demo/blink.hex")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count_events(*sim_, "b1", "request"), 1);
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, Zobrin 2.0 (ATMEGA32U4)"), 1) << r.out;
  EXPECT_TRUE(verified("b1", fixture("demo/blink.hex")));
  EXPECT_TRUE(running("b1"));
}

// The file has to be judged before the board is asked to leave its program; in the other order a
// bad file would stop a working board for nothing. Both bad files are tried on the same board, and
// since event counts add up, zero after the second pass covers both.
TEST_P(RebootFirst, RefusedFileLeavesTheRunningBoardRunningAndUntouched) {
  const std::string program = fixture("firmware/avr/at90usb162.hex");
  add(std::string("b1 0x1B --state running --interface ") + GetParam() + " --program " + program);
  const std::string cut = (dir_ / "cut.hex").string(), empty = (dir_ / "empty.hex").string();
  std::ofstream(cut, std::ios::binary) << without_end_record("demo/blink.hex");
  // Opening and closing the stream without writing creates a file of zero bytes.
  std::ofstream(empty, std::ios::binary).close();
  for (const std::string& file : {cut, empty}) {
    SCOPED_TRACE(file);
    const auto r = cli({"--reboot-first", file});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // The two files fail with different details, so the comparison stops after the ihex prefix
    // they share.
    EXPECT_NE(r.err.find("zobrin_cli: File Error\nUnable to program because the file is not "
                         "readable\nihex: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count_lines_with(r.out, ": ok"), 0) << r.out;
    EXPECT_EQ(count_events(*sim_, "b1", "request"), 0);  // never asked to leave its program
    EXPECT_EQ(blocks("b1"), 0);
    EXPECT_TRUE(running("b1"));
    EXPECT_TRUE(verified("b1", program));
  }
}

// A board already waiting in its bootloader, of another model, neither keeps the running board
// from being asked nor is the board programmed.
TEST_P(RebootFirst, RunningBoardIsAskedThoughAnotherWaitsInItsBootloader) {
  add("w1 0x21");
  add(std::string("b1 0x1B --state running --interface ") + GetParam() + " --program " +
      fixture("firmware/avr/at90usb162.hex"));
  const auto r = cli({"--reboot-first", fixture("demo/blink.hex")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count_events(*sim_, "b1", "request"), 1);
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, Zobrin 2.0 (ATMEGA32U4)"), 1) << r.out;
  // Both streams are searched together: the waiting board is not even mentioned, neither as
  // refused nor as skipped.
  EXPECT_EQ(count_lines_with(r.out + r.err, "w1"), 0) << r.out << r.err;
  EXPECT_TRUE(verified("b1", fixture("demo/blink.hex")));
  EXPECT_EQ(blocks("w1"), 0);
}

// One board that ignores the request is named as --all names it, and fails the run; a board
// waiting beside it is not programmed in its place.
TEST_P(RebootFirst, RunningBoardThatDoesNotAnswerIsNamed) {
  add(std::string("b1 0x1B --state running --interface ") + GetParam() + " --program " +
      fixture("firmware/avr/at90usb162.hex"));
  set("b1 ignore_reboot=1");
  // Both passes use the same host, so w1 stays once it is added and the two runs leave two
  // requests in total. w1 is of the model the file is built for, so nothing but the rule itself
  // keeps it from being programmed in place of b1.
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "beside a board waiting in its bootloader" : "alone");
    if (waiting) add("w1 0x1B");
    const auto r = cli({"--reboot-first", fixture("demo/blink.hex")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Compared whole, so the run may add no second complaint, such as one that no board was found.
    EXPECT_EQ(r.err, "zobrin_cli: b1: asked to reboot into its bootloader, did not answer\n");
    EXPECT_EQ(count_lines_with(r.out, ": ok"), 0) << r.out;
    if (waiting) {
      EXPECT_EQ(blocks("w1"), 0);
    }
  }
  EXPECT_EQ(count_events(*sim_, "b1", "request"), 2);
  EXPECT_TRUE(running("b1"));
}

// With --wait, a board that did not answer is named, and still programmed once its button is
// pressed.
TEST_P(RebootFirst, WaitTakesTheBoardWhenItsButtonIsPressed) {
  add(std::string("b1 0x1B --state running --interface ") + GetParam() + " --program " +
      fixture("firmware/avr/at90usb162.hex"));
  set("b1 ignore_reboot=1");
  BackgroundCli line({"--reboot-first", "--wait=120", fixture("demo/blink.hex")}, dir_);
  ASSERT_TRUE(line.started());
  // The loop below compares the whole file with this text, so a line written in part does not end
  // it. It looks up to 1200 times, 50 ms apart, about 60 seconds and well within the 120 of
  // --wait. The assertion after it tells a message that came from a loop that ran out.
  const std::string told = "zobrin_cli: b1: asked to reboot into its bootloader, did not answer\n";
  // The button is pressed once the run has given up on the request, not while it still looks.
  for (int i = 0; i < 1200 && read_file(dir_ / "cli.err") != told; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(read_file(dir_ / "cli.err"), told);
  set("b1 ignore_reboot=0 state=bootloader");  // the button: into its bootloader
  std::string out, err;
  EXPECT_EQ(line.wait(out, err), 0) << out << err;
  // Nothing is added to standard error once the button has been pressed; the earlier notice
  // remains the one line there.
  EXPECT_EQ(err, told);
  EXPECT_EQ(count_lines_with(out, "b1: ok, Zobrin 2.0 (ATMEGA32U4)"), 1) << out;
  EXPECT_TRUE(verified("b1", fixture("demo/blink.hex")));
}

// The strings reach the host's add command unchanged. As no naming function is given, the cases
// are numbered: 0 is serial, 1 is hid.
INSTANTIATE_TEST_SUITE_P(Interfaces, RebootFirst, ::testing::Values("serial", "hid"));

// The rows are compared with their padding, so changing a column's width means changing these
// strings. Releases are shown as major and minor: 0x0110 for b3 becomes 1.10, while b1 and b2 show
// what the host gives their models by default.
TEST_F(CliOnSim, ListShowsThreeBoardsAndBoardPicksOne) {
  add("b1 0x21");
  add("b2 0x1B");
  add("b3 0x22 --release 0x0110");
  add("r1 0x1B --state running --program " + fixture("firmware/avr/at90usb162.hex"));
  const auto list = cli({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* line : {"b1                       b1               Zobrin 3.2 (MK20DX256)       "
                           "  1.05       bootloader\n",
                           "b2                       b2               Zobrin 2.0 (ATMEGA32U4)      "
                           "  1.20       bootloader\n",
                           "b3                       b3               Zobrin 3.6 (MK66FX1M0)       "
                           "  1.10       bootloader\n"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "in:\n" << list.out;
  // A running board names no model: its product id tells the kind of interface alone.
  EXPECT_EQ(count_lines_with(
                list.out,
                "r1                       r1             "
                "  - (serial port, 16c0:0483)     -          running (serial port sim:r1:tty"),
            1)
      << list.out;

  // blink.hex suits b2 alone among the boards waiting in their bootloaders. The zero counts show
  // that the others were not tried on the way to it.
  const auto r = cli({"--board", "b2", fixture("demo/blink.hex")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(verified("b2", fixture("demo/blink.hex")));
  EXPECT_EQ(blocks("b1"), 0);
  EXPECT_EQ(blocks("b3"), 0);

  // An unknown name gives the no-board status and is repeated in the message, although other
  // boards are attached.
  const auto missing = cli({"--board", "b9", fixture("demo/blink.hex")});
  EXPECT_EQ(missing.status, 4) << missing.out << missing.err;
  EXPECT_NE(missing.err.find("zobrin_cli: no board b9 in its bootloader"), std::string::npos)
      << missing.err;
}

// A board the user may not open is no missing board: without -v, the listing and the run name
// it, say that permission is missing and what mends it, once; the run ends with its own status.
TEST_F(CliOnSim, BoardWithoutPermissionIsNamedWithWhatMendsIt) {
  add("b1 0x21");
  set("b1 open_refused=1");
  // This text and the one after it are compared as the whole of standard error, which pins their
  // order and keeps either from being said twice by a listing or a run.
  const std::string told =
      "zobrin_cli: b1: no permission to open this board, Zobrin 3.2 (MK20DX256), bootloader "
      "1.05: permission denied\n";
  const std::string fix =
      "zobrin_cli: the virtual board host refuses it as set: zobrin_sim set b1 open_refused=0\n";
  const auto list = cli({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("b1                       b1               Zobrin 3.2 (MK20DX"
                          "256)         1.05       bootloader, no permission\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.err, told + fix);

  // The file fits a 0x21 board, so the missing permission is all that stands in the way, and
  // status 5 cannot be mistaken for a refusal.
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  const auto r = cli({hex});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(r.err, told + fix);
  // The verbose log explains it as before.
  const auto verbose = cli({"-v", hex});
  EXPECT_EQ(verbose.status, 5);
  EXPECT_EQ(count_lines_with(verbose.err, "HID/sim: no permission to open sim:b1:bl"), 1)
      << verbose.err;
  EXPECT_EQ(count_lines_with(verbose.err, "no board"), 0) << verbose.err;

  // Beside a board it may open: that one is programmed, the other counted, the fix said once.
  add("b2 0x21");
  add("b3 0x21");
  set("b3 open_refused=1");
  // One success does not hide the others: b2 is programmed, yet the status is 5 because b1 and b3
  // could not be opened. The summary accounts for all three.
  const auto all = cli({"--all", hex});
  EXPECT_EQ(all.status, 5) << all.out << all.err;
  EXPECT_TRUE(verified("b2", hex));
  EXPECT_NE(all.out.find("3 boards: 1 programmed, 2 without permission\n"), std::string::npos)
      << all.out;
  EXPECT_EQ(count_lines_with(all.err, ": no permission to open this board, "), 2) << all.err;
  EXPECT_EQ(count_lines_with(all.err, "refuses it as set"), 2) << all.err;  // one per board
  EXPECT_EQ(blocks("b1"), 0);
}

// A running board whose reboot interface the user may not open is listed, not left out, and
// --reboot-first names it instead of finding no running board.
TEST_F(CliOnSim, RunningBoardWithoutPermissionIsListedAndNamed) {
  // A running board has its own setting, run_open_refused, apart from the open_refused that
  // concerns the bootloader. The expected advice must name the one that applies.
  add("r1 0x1B --state running --interface hid --product 0x0486 --program " +
      fixture("firmware/avr/at90usb162.hex"));
  set("r1 run_open_refused=1");
  const std::string told =
      "zobrin_cli: r1: no permission to open this board, running (HID interface 16c0:0486): "
      "permission denied\n"
      "zobrin_cli: the virtual board host refuses it as set: zobrin_sim set r1 "
      "run_open_refused=0\n";
  const auto list = cli({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("r1                       r1               - (HID, 16c0:0486)"
                          "             -          running (HID interface), no permission\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.err, told);

  // The line saying that no board is in its bootloader is still printed, but the status is 5 and
  // not 4, as a board was found and could not be opened. No request is recorded and the board
  // keeps running.
  const auto r = cli({"--reboot-first", fixture("demo/blink.hex")});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(r.err, told + "zobrin_cli: no board in its bootloader (see --list)\n");
  EXPECT_EQ(count_events(*sim_, "r1", "request"), 0);
  EXPECT_TRUE(running("r1"));
}

// Running boards of one product are told apart, each by the ID its bootloader will have: the one
// --board takes once it is there.
TEST_F(CliOnSim, RunningBoardsHaveTheIdsOfTheirBootloaders) {
  // r1 and r2 share model, interface and product, which leaves the ID as the one thing that tells
  // them apart. r3 and r4 add the serial port and a second HID product, whose rows are described
  // differently.
  const std::string program = fixture("firmware/avr/at90usb162.hex");
  for (const char* name : {"r1", "r2"})
    add(std::string(name) + " 0x1B --state running --interface hid --product 0x0486 --program " +
        program);
  add("r3 0x1B --state running --program " + program);
  add("r4 0x1B --state running --interface hid --product 0x0484 --program " + program);
  const auto list = cli({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* row : {"r1                       r1               - (HID, 16c0:0486)"
                          "             -          running (HID interface)",
                          "r2                       r2               - (HID, 16c0:0486)"
                          "             -          running (HID interface)",
                          "r3                       r3               - (serial port, 16"
                          "c0:0483)     -          running (serial port sim:r3:tty",
                          "r4                       r4               - (HID, USB disk, "
                          "16c0:0484)   -          running (HID interface)"})
    EXPECT_EQ(count_lines_with(list.out, row), 1) << row << "in:\n" << list.out;

  set("r2 state=bootloader");  // its button pressed
  // The ID shown while r2 was running finds it again in its bootloader. That r1 still holds its
  // first program shows that its twin was not taken.
  const auto r = cli({"--board", "r2", fixture("demo/blink.hex")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(verified("r2", fixture("demo/blink.hex")));
  EXPECT_TRUE(verified("r1", program));
}

// The keys a program reads are the manual page's, in one object per board.
TEST_F(CliOnSim, ListAsJsonHasOneObjectPerBoard) {
  // With no boards the output is still a valid, empty JSON array. A reader can parse it as usual
  // and learn the reason from status 4 and from standard error.
  const auto none = cli({"--list", "--json"});
  EXPECT_EQ(none.status, 4) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_NE(none.err.find("zobrin_cli: no boards found"), std::string::npos) << none.err;

  add("b1 0x21");
  add("b2 0x1B");
  set("b2 open_refused=1 serial=");  // a board that gives no serial number
  add("r1 0x1B --state running --program " + fixture("firmware/avr/at90usb162.hex"));
  set("r1 'serial=Q1\"7'");  // JSON's quote, escaped
  const auto list = cli({"--list", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The searched text is 10 characters long, so 11 takes one more: the character the host appends
  // to the port's name, which the test cannot know beforehand. A longer suffix would need a larger
  // count here.
  const std::string tty = list.out.substr(list.out.find("sim:r1:tty"), 11);
  // The whole output is compared, so key order and spacing are fixed too. Values that do not apply
  // are null and not left out: a bootloader has no interface or port, a running board no model or
  // bootloader version. b2 and r1 keep their IDs although their serial numbers were changed.
  EXPECT_EQ(
      list.out,
      "[\n"
      "{\"id\": \"b1\", \"state\": \"bootloader\", \"model\": \"Zobrin 3.2 (MK20DX256)\", "
      "\"bootloader_version\": \"1.05\", \"in_use\": false, \"no_permission\": false, "
      "\"interface\": null, \"port\": null, \"serial_number\": \"b1\", \"product_id\": "
      "\"0x0478\"},\n"
      "{\"id\": \"b2\", \"state\": \"bootloader\", \"model\": \"Zobrin 2.0 (ATMEGA32U4)\", "
      "\"bootloader_version\": \"1.20\", \"in_use\": false, \"no_permission\": true, "
      "\"interface\": null, \"port\": null, \"serial_number\": null, \"product_id\": "
      "\"0x0478\"},\n"
      "{\"id\": \"r1\", \"state\": \"running\", \"model\": null, \"bootloader_version\": null, "
      "\"in_use\": false, \"no_permission\": false, \"interface\": \"serial\", \"port\": \"" +
          tty +
          "\", \"serial_number\": \"Q1\\\"7\", \"product_id\": \"0x0483\"}\n"
          "]\n");
  // What mends the refused board is still said, on standard error, away from the JSON.
  EXPECT_NE(list.err.find("zobrin_cli: b2: no permission to open this board"), std::string::npos)
      << list.err;
}

// --board takes a USB serial number where no board has it as its ID; one that two boards give
// chooses neither and names both.
TEST_F(CliOnSim, BoardIsChosenByItsIdThenByItsSerialNumber) {
  // The serial numbers set up three situations: Z-0042 belongs to one board, TWIN to two, and b4
  // carries the ID of b1.
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  add("b1 0x21 --serial Z-0042");
  add("b2 0x21 --serial TWIN");
  add("b3 0x21 --serial TWIN");
  add("b4 0x21 --serial b1");  // another's ID as its serial number: the ID wins
  // --no-reboot is needed for the next step: it keeps b1 in its bootloader, where the restart by
  // serial number can still find it.
  const auto by_id = cli({"--board", "b1", "--no-reboot", hex});
  EXPECT_EQ(by_id.status, 0) << by_id.out << by_id.err;
  EXPECT_TRUE(verified("b1", hex));
  EXPECT_EQ(blocks("b4"), 0);

  const auto by_serial = cli({"--board", "Z-0042", "--restart"});
  EXPECT_EQ(by_serial.status, 0) << by_serial.out << by_serial.err;
  EXPECT_TRUE(running("b1"));

  // An ambiguous number counts as bad usage, status 2, and is settled before anything is written.
  // The file would fit either board, so it gives no hint which one was meant.
  const auto shared = cli({"--board", "TWIN", hex});
  EXPECT_EQ(shared.status, 2) << shared.out << shared.err;
  EXPECT_EQ(shared.err,
            "zobrin_cli: USB serial number TWIN is given by 2 boards, b2 and b3: choose one by its "
            "ID (see --list)\n");
  EXPECT_EQ(blocks("b2") + blocks("b3"), 0);
  const auto list = cli({"--list"});
  EXPECT_EQ(count_lines_with(list.out, "b3                       TWIN             Zobrin 3.2"), 1)
      << list.out;
}

// A restart writes nothing: the bootloader's reboot command alone, and the board runs the
// program it holds. One that stays is a failure, none at all no board.
TEST_F(CliOnSim, RestartRunsTheProgramTheBoardHolds) {
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  add("b1 0x21 --program " + hex);
  add("b2 0x21 --program " + hex);
  // Without --all one board is taken although two are waiting. The missing reboot event for b2
  // shows that it was left alone.
  const auto one = cli({"--restart"});
  EXPECT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(count_lines_with(one.out,
                             "b1: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, running "
                             "its program"),
            1)
      << one.out;
  EXPECT_TRUE(running("b1"));
  EXPECT_EQ(blocks("b1"), 0);
  EXPECT_EQ(count_events(*sim_, "b2", "reboot"), 0);

  add("b3 0x21 --program " + hex);
  set("b3 ignore_reboot=1");
  // b1 already runs its program and is no longer among the boards to restart, hence 2 boards in
  // the summary: b2, which restarts, and b3, which ignores the request and turns the status to 1.
  const auto all = cli({"--restart", "--all"});
  EXPECT_EQ(all.status, 1) << all.out << all.err;
  EXPECT_TRUE(running("b2"));
  EXPECT_EQ(blocks("b2") + blocks("b3"), 0);
  EXPECT_NE(all.out.find("2 boards: 1 restarted, 1 failed\n"), std::string::npos) << all.out;
  EXPECT_EQ(count_lines_with(all.err,
                             "zobrin_cli: b3: FAILED, Zobrin 3.2 (MK20DX256), bootloader "
                             "1.05: the board did not leave its bootloader after the "
                             "reboot request"),
            1)
      << all.err;

  // b3 ignored its reboot and still sits in its bootloader. Unless it is removed, the next run
  // would find it and could not report that there is no board.
  sim_->run("remove b3");
  const auto none = cli({"--restart"});
  EXPECT_EQ(none.status, 4) << none.out << none.err;
  EXPECT_EQ(none.err, "zobrin_cli: no board in its bootloader (see --list)\n");
}

// Running boards are asked into their bootloader as --reboot-first asks them, and waited for;
// one that stays running is named.
TEST_F(CliOnSim, ToBootloaderAsksRunningBoardsAndWaitsForThem) {
  // Only r2 has a serial number that differs from its ID. It is chosen by the number Z-7 but
  // reported under the ID r2.
  const std::string program = fixture("firmware/avr/at90usb162.hex");
  add("r1 0x1B --state running --program " + program);
  add("r2 0x1B --state running --interface hid --product 0x0486 --serial Z-7 --program " + program);
  const auto one = cli({"--to-bootloader", "--board", "Z-7"});
  EXPECT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(count_lines_with(one.out,
                             "r2: ok, Zobrin 2.0 (ATMEGA32U4), bootloader 1.20, in its bootloader"),
            1)
      << one.out;
  EXPECT_EQ(count_events(*sim_, "r1", "request"), 0);
  // Already there: nothing to ask.
  const auto again = cli({"--to-bootloader", "--board", "r2"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  // Still 1 after the second run: that request came from the first, and a board already in its
  // bootloader is reported as ok without being asked again.
  EXPECT_EQ(count_events(*sim_, "r2", "request"), 1);

  set("r2 state=running");
  set("r1 ignore_reboot=1");
  // r2 was put back into its program, so both boards have to be asked. r2 follows and is reported
  // on standard output, r1 stays and is named on standard error, and the one failure decides the
  // status.
  const auto all = cli({"--to-bootloader", "--all"});
  EXPECT_EQ(all.status, 1) << all.out << all.err;
  EXPECT_EQ(count_lines_with(all.out, "r2: ok, "), 1) << all.out;
  EXPECT_EQ(all.err, "zobrin_cli: r1: asked to reboot into its bootloader, did not answer\n");
  EXPECT_EQ(count_events(*sim_, "r1", "request"), 1);

  // The wording differs from that of programming, which looks among bootloaders: here running
  // boards were searched as well, and the message says so.
  const auto missing = cli({"--to-bootloader", "--board", "r9"});
  EXPECT_EQ(missing.status, 4) << missing.out << missing.err;
  EXPECT_EQ(missing.err,
            "zobrin_cli: no board r9 found, running or in its bootloader (see --list)\n");
}

// The plain listing prints nothing at all on standard output, not even a heading, whereas the JSON
// form prints an empty array.
TEST_F(CliOnSim, ListWithoutBoardsSaysSo) {
  const auto r = cli({"--list"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zobrin_cli: no boards found"), std::string::npos) << r.err;
}

// A ZOBRIN_SIM that names no host must not read as "no board": every command says so.
TEST_F(CliOnSim, HostThatDoesNotAnswerIsNamed) {
  const std::string gone = (dir_ / "gone.sock").string();
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  // The variable belongs to the whole test process, so the fixture's own host address is kept and
  // put back at the end. The checks in between are EXPECTs for that reason: an ASSERT would leave
  // the test before the address is restored.
  const std::string ours = sim_->socket_path();
  ::setenv("ZOBRIN_SIM", gone.c_str(), 1);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--list"}, {"-v", "--list"}, {hex}, {"--reboot-first", hex}}) {
    const auto r = cli(args);
    EXPECT_EQ(r.status, 4) << args.back() << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("zobrin_cli: the virtual board host at " + gone +
                         " does not answer (ZOBRIN_SIM)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("GUID"), std::string::npos) << r.err;
  }
  ::setenv("ZOBRIN_SIM", ours.c_str(), 1);
}

// With the system's own devices the watch line says what is heard: udev's events only while its
// daemon runs (none does in a container), the quarter-second look either way.
TEST_F(CliOnSim, SystemDevicesWatchSaysWhetherUdevEventsCome) {
  // Without the variable the program looks at the machine's real devices. Status 4 therefore
  // relies on no board waiting in its bootloader on the machine that runs the tests; --wait=0
  // keeps the run from staying for one.
  const std::string ours = sim_->socket_path();
  ::unsetenv("ZOBRIN_SIM");
  const auto r = cli({"-v", "--wait=0", fixture("demo/blink_zobrin32.hex")});
  ::setenv("ZOBRIN_SIM", ours.c_str(), 1);
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  // The expected line depends on the machine, so the test looks for the same path that the
  // program's message names.
  const bool udevd = ::access("/run/udev/control", F_OK) == 0;
  EXPECT_NE(r.err.find(udevd ? "[watch] device events: on\n"
                             : "[watch] device events: off, no udev daemon runs (no "
                               "/run/udev/control); looking every 250 ms\n"),
            std::string::npos)
      << r.err;
}

// Each phase's name comes before the figures it has reached, also when the first block is a
// quarter of the file or more.
TEST_F(CliOnSim, SmallFileShowsEachPhaseBeforeItsFigures) {
  add("b1 0x21");
  const std::string hex = (dir_ / "two.hex").string();
  // This board is written in blocks of 1024 bytes, so the two addresses fall into two blocks and
  // the first figure is already 50%. That is the case where a figure could come before the name of
  // its phase.
  std::ofstream(hex) << hex_with_data_at({0, 1024});
  const auto r = cli({hex});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("b1: Erasing...\nb1: Programming\nb1: 50%, 1/2\nb1: 100%, 2/2\nb1: ok, "),
            std::string::npos)
      << r.out;
}

// Each board is looked up by name, and the output is not compared as a whole, so the order in
// which the boards finish does not matter.
TEST_F(CliOnSim, AllProgramsEightBoardsAtOnce) {
  for (int i = 1; i <= 8; ++i) add("b" + std::to_string(i) + " 0x21");
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  const auto r = cli({"--all", hex});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (int i = 1; i <= 8; ++i) {
    const std::string b = "b" + std::to_string(i);
    EXPECT_EQ(count_lines_with(r.out, b + ": ok, Zobrin 3.2 (MK20DX256)"), 1) << r.out;
    EXPECT_TRUE(verified(b, hex));
    EXPECT_TRUE(running(b));
  }
  EXPECT_NE(r.out.find("8 boards: 8 programmed\n"), std::string::npos) << r.out;
}

// zobrin_cli started from a shell whose limit of open files is limit, as `ulimit -n` sets it.
zobrin::testing::ProgramResult cli_with_open_files(long limit,
                                                   const std::vector<std::string>& args) {
  // With sh -c, the first word after the script becomes $0 and the rest $@, so the arguments reach
  // the program as they are, without being parsed by the shell. The limit survives exec, which
  // also makes the status returned the program's own. If ulimit fails, && keeps the program from
  // starting.
  std::vector<std::string> shell = {
      "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", kBin + "/zobrin_cli"};
  shell.insert(shell.end(), args.begin(), args.end());
  return zobrin::testing::run_program("/bin/sh", shell, 300000);
}

// With few files allowed open, no more boards are opened at once than fit: every one is
// programmed, a few at a time, and none is taken for missing or in use.
TEST_F(CliOnSim, AllProgramsSixtyFourBoardsWithinALowLimitOfOpenFiles) {
  for (int i = 1; i <= 64; ++i) add("b" + std::to_string(i) + " 0x21");
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  // 24 descriptors cannot hold 64 boards open at once, so the run has to work in groups and close
  // boards as it goes.
  const auto r = cli_with_open_files(24, {"--all", hex});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The text is matched from after the number of boards per group, so that number may change
  // without breaking the test.
  EXPECT_EQ(count_lines_with(r.out, " at a time: the limit of open files is 24 (ulimit -n "), 1)
      << r.out;
  for (int i = 1; i <= 64; ++i) {
    // The colon after the name matters: b1 followed by a colon does not match the lines of b10 to
    // b19.
    const std::string b = "b" + std::to_string(i);
    EXPECT_EQ(count_lines_with(r.out, b + ": ok, Zobrin 3.2 (MK20DX256)"), 1) << r.out;
    EXPECT_TRUE(verified(b, hex));
  }
  EXPECT_NE(r.out.find("64 boards: 64 programmed\n"), std::string::npos) << r.out;
}

// Where not one board fits, nothing is opened, and the run says why and what mends it.
TEST_F(CliOnSim, LimitOfOpenFilesTooLowForOneBoardIsNamedWithWhatRaisesIt) {
  add("b1 0x21");
  add("b2 0x21");
  // With 8 descriptors not one board fits. The run must end with 1 and blame the limit, not report
  // the boards as missing, which would be status 4. How many files it needs is left out of the
  // expected text.
  const auto r = cli_with_open_files(8, {"--all", fixture("demo/blink_zobrin32.hex")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("zobrin_cli: too many open files: the limit of open files is 8 and "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zobrin_cli: raise the limit of open files (now 8) in the shell that "
                       "starts zobrin_cli: ulimit -n "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("2 boards: 0 programmed, 2 not opened (too many open files)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_lines_with(r.err, "no board"), 0) << r.err;
  EXPECT_EQ(blocks("b1"), 0);
  EXPECT_EQ(blocks("b2"), 0);
}

// Boards whose run found no descriptor left to reach them, where nothing held the run back
// (a system that tells no limit): each is said to be short of them, never missing or in use.
TEST_F(CliOnSim, BoardsShortOfDescriptorsAreNeverTakenForMissing) {
  for (int i = 1; i <= 3; ++i) add("b" + std::to_string(i) + " 0x21");
  const fs::path out = dir_ / "out", err = dir_ / "err";
  // The child calls run_cli directly, with a limit it sets for itself. Set in the test process,
  // the lowered limit would stay for all later tests, and an ordinary user cannot raise a hard
  // limit again.
  const pid_t child = fork();
  if (child == 0) {
    // Both output files are opened before the limit is lowered, since afterwards they would take
    // the few descriptors meant for the run.
    FILE* o = std::fopen(out.c_str(), "w");
    FILE* e = std::fopen(err.c_str(), "w");
    // Room for the run's own connection to the host and its watch, none for a board's: the
    // two lowest free numbers, and none above them.
    const int first = dup(0), second = dup(0);
    // Each dup returned the lowest free number, so second is the larger and all others below it
    // are taken. Closing both leaves exactly two free. If 0 to 6 are open, they are 7 and 8, and a
    // limit of 9 allows numbers up to 8.
    close(first);
    close(second);
    const rlimit few{static_cast<rlim_t>(second + 1), static_cast<rlim_t>(second + 1)};
    // 99 is none of the program's statuses, so a child that could not be set up is not mistaken
    // for a run that failed as expected.
    if (!o || !e || setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(99);
    const CliEnvironment env{system_clock(), make_hid_host, make_reboot_host, {}};
    const int status = run_cli(env, {"--all", fixture("demo/blink_zobrin32.hex")}, o, e, false, 80);
    // _exit does not flush stdio buffers, so without these two calls the parent could find the
    // files empty or cut short.
    std::fflush(o);
    std::fflush(e);
    // Not exit or return: the child is a copy of the test process and must not go on with its
    // remaining tests or run its cleanup.
    _exit(status);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare, so it is ruled out before
  // WEXITSTATUS is read. The files are opened after the wait, when the child can no longer be
  // writing them.
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream o(out), e(err);
  const std::string out_text((std::istreambuf_iterator<char>(o)), {}),
      err_text((std::istreambuf_iterator<char>(e)), {});
  EXPECT_EQ(WEXITSTATUS(status), 1) << out_text << err_text;
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(count_lines_with(err_text, "zobrin_cli: b" + std::to_string(i) +
                                             ": not opened, too many open files"),
              1)
        << err_text;
  EXPECT_EQ(count_lines_with(err_text, "no board"), 0) << err_text;
  EXPECT_EQ(count_lines_with(err_text, "in use"), 0) << err_text;
  EXPECT_NE(out_text.find("3 boards: 0 programmed, 3 not opened (too many open files)\n"),
            std::string::npos)
      << out_text;
}

// The failing board stands between two good ones, so b3 shows that its neighbours are finished all
// the same. b2 counts as failed for not leaving its bootloader, and that one failure makes the
// status 1.
TEST_F(CliOnSim, AllGoesOnPastAFailedBoard) {
  for (int i = 1; i <= 3; ++i) add("b" + std::to_string(i) + " 0x21");
  set("b2 ignore_reboot=1");
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  const auto r = cli({"--all", hex});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("3 boards: 2 programmed, 1 failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("zobrin_cli: b2: FAILED, "), std::string::npos) << r.err;
  EXPECT_TRUE(running("b1"));
  EXPECT_TRUE(running("b3"));
}

TEST_F(CliOnSim, CountWaitsForBoardsArrivingOneAfterAnother) {
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  // The run starts before any board exists, so all five have to be noticed while it waits.
  BackgroundCli line({"--count", "5", "--wait=120", hex}, dir_);
  ASSERT_TRUE(line.started());
  for (int i = 1; i <= 5; ++i) {
    const std::string b = "b" + std::to_string(i);
    add(b + " 0x21");
    // The next board is added after this one has left its bootloader, so they arrive strictly one
    // at a time. The assertion ends the test at the first board that is missed, before the rest
    // are added.
    ASSERT_EQ(sim_->run("wait " + b + " running --timeout 30"), 0) << b << " was not programmed";
  }
  std::string out, err;
  EXPECT_EQ(line.wait(out, err), 0) << out << err;
  for (int i = 1; i <= 5; ++i) {
    const std::string b = "b" + std::to_string(i);
    EXPECT_EQ(count_lines_with(out, b + ": ok, "), 1) << out;
    EXPECT_TRUE(verified(b, hex));
  }
  EXPECT_NE(out.find("5 boards: 5 programmed\n"), std::string::npos) << out;
}

// One board of two is programmed, but the count was not reached: the status is 4 and the summary
// lists the missing one.
TEST_F(CliOnSim, CountWithoutEnoughBoardsEndsWithNoBoard) {
  add("b1 0x21");
  const auto r = cli({"--count", "2", "--wait=1", fixture("demo/blink_zobrin32.hex")});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("2 boards: 1 programmed, 1 not programmed (no board or in use)\n"),
            std::string::npos)
      << r.out;
}

// The wait is as long as it says: a board plugged in a second into ten is programmed.
TEST_F(CliOnSim, WaitOfTenSecondsTakesABoardArrivingAfterOne) {
  const std::string hex = fixture("demo/blink_zobrin32.hex");
  BackgroundCli run({"--wait=10", hex}, dir_);
  ASSERT_TRUE(run.started());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  add("b1 0x21");
  std::string out, err;
  EXPECT_EQ(run.wait(out, err), 0) << out << err;
  EXPECT_EQ(count_lines_with(out, "b1: ok, "), 1) << out << err;
  EXPECT_TRUE(verified("b1", hex));
}

// With several boards (none interrupted) the status is the first of 1 (failed), 3 (refused),
// 4 (no board) that any board has.
struct Precedence {
  const char* name;
  std::vector<std::string> boards;  // "NAME MODEL [settings]"
  std::vector<std::string> args;    // before the file
  int status;
  const char* summary;
  // GoogleTest finds this through the argument's type and prints the row's name in its messages;
  // without it the struct would appear as raw bytes.
  friend void PrintTo(const Precedence& p, std::ostream* os) { *os << p.name; }
};

class StatusPrecedence : public CliOnSim, public ::testing::WithParamInterface<Precedence> {};

// Sets up the listed boards, runs once and compares the status together with the summary, so the
// status is right for the intended mix of results and not by chance.
TEST_P(StatusPrecedence, FirstThatAppliesWins) {
  const Precedence p = GetParam();
  for (const std::string& b : p.boards) {
    // Two words are read, then the rest of the line. For "b1 0x1B ignore_reboot=1" the rest is "
    // ignore_reboot=1" with its leading space, so joining it to the name needs no separator. For
    // "b1 0x21" nothing is left, getline fails and no setting is made.
    std::istringstream words(b);
    std::string name, model, settings;
    words >> name >> model;
    add(name + " " + model);
    if (std::getline(words, settings) && settings.find('=') != std::string::npos)
      set(name + settings);
  }
  std::vector<std::string> args = p.args;
  args.push_back(fixture("demo/blink.hex"));  // built for a Zobrin 2.0: refused by a 3.2
  const auto r = cli(args);
  EXPECT_EQ(r.status, p.status) << r.out << r.err;
  EXPECT_NE(r.out.find(p.summary), std::string::npos) << r.out << r.err;
}

// The three rows pair the statuses two by two: 3 wins over 4, 1 over 3 and 1 over 4. blink.hex is
// refused by the 0x21 and accepted by the 0x1B, which then fails because it ignores its reboot.
INSTANTIATE_TEST_SUITE_P(
    Boards, StatusPrecedence,
    ::testing::Values(
        Precedence{"refused_and_missing",
                   {"b1 0x21"},
                   {"--count", "2", "--wait=1"},
                   3,
                   "2 boards: 0 programmed, 1 refused, 1 not programmed (no board or in use)\n"},
        Precedence{"failed_and_refused",
                   {"b1 0x1B ignore_reboot=1", "b2 0x21"},
                   {"--all"},
                   1,
                   "2 boards: 0 programmed, 1 failed, 1 refused\n"},
        Precedence{"failed_and_missing",
                   {"b1 0x1B ignore_reboot=1"},
                   {"--count", "2", "--wait=1"},
                   1,
                   "2 boards: 0 programmed, 1 failed, 1 not programmed (no board or in use)\n"}),
    [](const ::testing::TestParamInfo<Precedence>& i) { return std::string(i.param.name); });

TEST_F(CliOnSim, TerminationStopsEveryBoardAfterABlock) {
  std::vector<unsigned> addresses;
  // One address every 16 bytes over 64 KiB gives 4096 of them, filling 64 blocks of 1024 bytes,
  // the total the messages below expect. At 100 ms a block, the signal arrives long before the
  // end.
  for (unsigned a = 0; a < 64 * 1024; a += 16) addresses.push_back(a);
  const std::string hex = (dir_ / "big.hex").string();
  std::ofstream(hex) << hex_with_data_at(addresses);
  for (const char* b : {"b1", "b2"}) {
    add(std::string(b) + " 0x21");
    set(std::string(b) + " block_ms=100");
  }
  BackgroundCli run({"--all", hex}, dir_);
  ASSERT_TRUE(run.started());
  // Both boards must have begun before the signal is sent, or one could end without having been
  // interrupted in its blocks. The loop gives up after 3000 looks 10 ms apart, about 30 seconds.
  for (int look = 0; look < 3000 && (blocks("b1") < 2 || blocks("b2") < 2); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Twice, as timeout(1) sends it, to the process and to its group: one request still.
  run.signal(SIGTERM);
  run.signal(SIGTERM);
  std::string out, err;
  EXPECT_EQ(run.wait(out, err), 130) << out << err;
  EXPECT_NE(err.find("zobrin_cli: interrupted: ending after the current block (Ctrl+C again: at "
                     "once)\n"),
            std::string::npos)
      << err;
  for (const char* b : {"b1", "b2"}) {
    // Read after the program has ended, so the number is final. The message must state exactly the
    // count the host recorded: a block that was written but not reported, or the reverse, fails
    // here.
    const int n = blocks(b);
    EXPECT_LT(n, 64) << b;
    EXPECT_NE(err.find(std::string("zobrin_cli: ") + b + ": interrupted after " +
                       std::to_string(n) + " of 64 blocks; the board holds part of the program\n"),
              std::string::npos)
        << b << " holds " << n << " blocks\n"
        << err;
    // A partly written board must not be started: it gets no reboot and is still in its
    // bootloader, ready for another run.
    EXPECT_EQ(count_events(*sim_, b, "reboot"), 0) << b;
    EXPECT_EQ(sim_->run(std::string("wait ") + b + " bootloader --timeout 1"), 0) << b;
  }
  EXPECT_NE(out.find("2 boards: 0 programmed, 2 interrupted\n"), std::string::npos) << out;
}

// Interrupted in the phases that leave a board furthest from its program: each board is left
// as the line says, comes back to its bootloader, and the next run programs it.
struct Phase {
  const char* name;
  const char* board;     // "MODEL [add options]"
  const char* settings;  // slow enough that the interrupt lands in the phase
  const char* hex;
  const char* trigger;  // the event after which the interrupt is sent
  const char* line;
  friend void PrintTo(const Phase& p, std::ostream* os) { *os << p.name; }
};

class InterruptedPhase : public CliOnSim, public ::testing::WithParamInterface<Phase> {};

// Waits for the event that marks the phase, interrupts, and checks the line that describes the
// board. The same command is then run again without special options and must succeed, so no
// interrupted phase leaves a board that needs other help.
TEST_P(InterruptedPhase, LeavesTheBoardAsTheLineSaysAndReadyForTheNextRun) {
  const Phase p = GetParam();
  add(std::string("b1 ") + p.board);
  set(std::string("b1 ") + p.settings);
  BackgroundCli run({fixture(p.hex)}, dir_);
  ASSERT_TRUE(run.started());
  for (int look = 0; look < 3000 && count_events(*sim_, "b1", p.trigger) < 1; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  run.signal(SIGTERM);
  std::string out, err;
  EXPECT_EQ(run.wait(out, err), 130) << out << err;
  EXPECT_NE(err.find(std::string("zobrin_cli: b1: ") + p.line + "\n"), std::string::npos) << err;
  EXPECT_NE(out.find("1 board: 0 programmed, 1 interrupted\n"), std::string::npos) << out;
  std::string shown;
  ASSERT_EQ(sim_->run("show b1", &shown), 0);
  // No upgrade was completed, which bears out the message that the bootloader is unchanged.
  EXPECT_NE(shown.find("updates=0\n"), std::string::npos) << shown;
  // The EEPROM writer may still be running on the board when the command ends, so its return to
  // the bootloader is waited for before the next run.
  EXPECT_EQ(sim_->run("wait b1 bootloader --timeout 10"), 0);

  set("b1 block_ms=1 eeprom_ms=50");
  const auto again = cli({fixture(p.hex)});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(verified("b1", fixture(p.hex)));
}

// In the first row the bootloader is old, so the upgrade comes first and the first block event
// belongs to it, not to the program. In the second row the writer takes 3000 ms, which leaves time
// for the signal to land while it runs.
INSTANTIATE_TEST_SUITE_P(
    Phases, InterruptedPhase,
    ::testing::Values(
        Phase{"bootloader_upgrade", "0x1D --release 0x0101", "block_ms=100",
              "firmware/arm/mk20dx128.hex", "block",
              "interrupted while its bootloader upgrade was written; its bootloader is "
              "unchanged, the board holds part of the upgrade, not the program"},
        Phase{"eeprom_writer", "0x1B", "eeprom_ms=3000", "firmware/avr/atmega32u4.hex", "eeprom",
              "interrupted while its EEPROM writer ran; the board holds the writer, not the "
              "program"}),
    [](const ::testing::TestParamInfo<Phase>& i) { return std::string(i.param.name); });

// --all and --board contradict each other. The test creates no x.hex, so status 2 instead of 3
// also shows that the options are judged before the file. The help text must list the statuses the
// tests in this suite rely on.
TEST_F(CliOnSim, BadUsageIsStatusTwo) {
  const auto r = cli({"--all", "--board", "b1", "x.hex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(see zobrin_cli --help)"), std::string::npos) << r.err;
  const auto help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* s :
       {"  0  success", "  1  programming failed", "  2  bad usage", "  3  file refused",
        "  4  no board", "  5  no permission", "  130  interrupted"})
    EXPECT_NE(help.out.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace zobrin::cli::testing
