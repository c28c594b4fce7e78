// zobrin_cli's progress as a user sees it: under a pseudo-terminal the bar is drawn, redrawn in
// place and taken away before the summary; through a pipe the output is plain lines with no
// control characters at all. Ctrl+C, typed into the terminal, stops the run between two block
// writes and says where each board was left.
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "cli_test_support.h"
#include "screen.h"

namespace zobrin::cli::testing {
namespace {

using zobrin::test::SimProcess;

// 64 blocks of 1024 bytes for a Zobrin 3.2, so that the bar has time to move.
std::string sixty_four_blocks(const fs::path& dir) {
  std::vector<unsigned> addresses;
  for (unsigned a = 0; a < 64 * 1024; a += 16) addresses.push_back(a);
  const std::string file = (dir / "big.hex").string();
  std::ofstream(file) << hex_with_data_at(addresses);
  return file;
}

struct TerminalRun {
  int status = -1;
  std::string output;  // everything written to the terminal, byte for byte
};

// zobrin_cli under a pseudo-terminal of 100 columns, with output processing off so that the
// bytes read are the bytes written. Keys typed go through the terminal's line discipline, so
// Ctrl+C is echoed and raises SIGINT as it does for a user.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    const std::string path = kBin + "/zobrin_cli";
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      termios t;
      if (tcgetattr(STDOUT_FILENO, &t) == 0) {
        t.c_oflag &= ~OPOST;
        tcsetattr(STDOUT_FILENO, TCSANOW, &t);
      }
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the output holds needle; false when the program closed the terminal first (or
  // wrote nothing for a minute: a hang, not a slow run).
  bool read_until(const std::string& needle) {
    while (output_.find(needle) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  void type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "typing into the terminal failed";
  }
  // Reads to the end; the exit status, -1 when the program did not exit by itself.
  TerminalRun finish() {
    while (read_some()) {
    }
    TerminalRun run;
    run.output = output_;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
      run.status = WEXITSTATUS(status);
    pid_ = -1;
    return run;
  }

 private:
  bool read_some() {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 60000);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return n < 0 && errno == EINTR;  // EIO once the program has closed the terminal
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

TerminalRun run_on_terminal(const std::vector<std::string>& args) {
  return Terminal(args).finish();
}

class CliOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "terminal";
    fs::create_directories(dir_);
    hex_ = sixty_four_blocks(dir_);
    ASSERT_EQ(sim_.run("add b1 0x21"), 0);
    // Each block takes 20 ms to store.
    ASSERT_EQ(sim_.run("set b1 block_ms=20"), 0);
  }
  fs::path dir_;
  std::string hex_;
  SimProcess sim_;
};

TEST_F(CliOnTerminal, BarIsDrawnRedrawnAndEndsCleanly) {
  const TerminalRun run = run_on_terminal({hex_});
  ASSERT_EQ(run.status, 0) << run.output;
  for (char c : run.output)
    EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);

  // Every state of the bar that was drawn, as the text between carriage returns.
  std::set<std::string> bars;
  std::size_t at = 0;
  while ((at = run.output.find('\r', at)) != std::string::npos) {
    const std::size_t end = run.output.find_first_of("\r\n", at + 1);
    std::string piece =
        run.output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    if (piece.rfind("b1  Programming  [", 0) == 0) bars.insert(piece);
    at = end == std::string::npos ? run.output.size() : end;
  }
  EXPECT_GE(bars.size(), 3u) << run.output;
  EXPECT_EQ(
      std::count_if(bars.begin(), bars.end(),
                    [](const std::string& b) { return b.find("/64 blocks") != std::string::npos; }),
      static_cast<long>(bars.size()));
  for (const std::string& b : bars) EXPECT_LT(b.size(), 100u) << "wider than the terminal: " << b;

  // The bar was blanked and the summary written over it: the last line holds the summary only.
  const std::string last = run.output.substr(run.output.rfind('\r') + 1);
  EXPECT_EQ(last.rfind("b1: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, 64 blocks in ", 0), 0u)
      << last;
  EXPECT_EQ(last.find('\n'), last.size() - 1) << last;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_EQ(sim_.run("verify b1 " + hex_), 0);
}

// Whether the program has taken Ctrl+C over from the default (it holds SIGINT blocked for the
// thread that waits for it), polled until it has or has ended.
bool catches_interrupts(pid_t pid) {
  for (int look = 0; look < 3000; ++look) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if (mask & (1ull << (SIGINT - 1))) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CliOnTerminal, CtrlCWhileProgramming_StopsAfterABlockAndSaysWhere) {
  // Slow blocks, so that the run is far from its end when Ctrl+C comes.
  ASSERT_EQ(sim_.run("set b1 block_ms=100"), 0);
  Terminal terminal({hex_});
  ASSERT_TRUE(terminal.read_until("b1  Programming  [")) << terminal.output();
  terminal.type("\x03");
  const TerminalRun run = terminal.finish();
  EXPECT_EQ(run.status, 130) << run.output;

  // What the board received: whole blocks, no reboot, still in its bootloader.
  const int blocks = count_events(sim_, "b1", "block");
  EXPECT_GE(blocks, 1);
  EXPECT_LT(blocks, 64);
  EXPECT_EQ(count_events(sim_, "b1", "reboot"), 0);
  EXPECT_EQ(sim_.run("wait b1 bootloader --timeout 1"), 0);

  // The echoed ^C and the bar are gone; the lines say it all, with the board's real count.
  EXPECT_NE(run.output.find("^C"), std::string::npos) << "the terminal echoes it";
  EXPECT_EQ(joined(screen(run.output)),
            "zobrin_cli: interrupted: ending after the current block (Ctrl+C again: at once)\n"
            "zobrin_cli: b1: interrupted after " +
                std::to_string(blocks) +
                " of 64 blocks; the board holds part of the program\n"
                "1 board: 0 programmed, 1 interrupted\n")
      << run.output;

  // Nothing was left claimed or half done: the next run programs the board.
  ASSERT_EQ(sim_.run("set b1 block_ms=1"), 0);
  const auto again = cli({hex_});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(sim_.run("verify b1 " + hex_), 0);
}

TEST_F(CliOnTerminal, CtrlCWhileWaitingForMoreBoards_EndsTheWaitWithTheCount) {
  Terminal terminal({"--count", "3", "--wait", hex_});
  ASSERT_TRUE(terminal.read_until(", rebooted\n")) << terminal.output();
  terminal.type("\x03");
  const TerminalRun run = terminal.finish();
  EXPECT_EQ(run.status, 130) << run.output;
  const std::vector<std::string> rows = screen(run.output);
  ASSERT_EQ(rows.size(), 3u) << joined(rows);
  EXPECT_EQ(rows[0].rfind("b1: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, 64 blocks in ", 0), 0u)
      << rows[0];
  EXPECT_EQ(rows[1], "zobrin_cli: interrupted while waiting for 2 more boards");
  EXPECT_EQ(rows[2], "3 boards: 1 programmed, 2 never started");
}

TEST_F(CliOnTerminal, CtrlCWhileWaitingForABoard_EndsTheWait) {
  ASSERT_EQ(sim_.run("remove b1"), 0);
  Terminal terminal({"--wait", hex_});
  ASSERT_TRUE(catches_interrupts(terminal.pid()));
  terminal.type("\x03");
  const TerminalRun run = terminal.finish();
  EXPECT_EQ(run.status, 130) << run.output;
  EXPECT_EQ(joined(screen(run.output)),
            "zobrin_cli: interrupted while waiting for a board in its bootloader\n"
            "1 board: 0 programmed, 1 never started\n")
      << run.output;
}

TEST_F(CliOnTerminal, SecondCtrlCEndsAtOnce) {
  // A block takes longer to store than the two keys take to arrive.
  ASSERT_EQ(sim_.run("set b1 block_ms=3000"), 0);
  Terminal terminal({hex_});
  ASSERT_TRUE(terminal.read_until("b1  Programming  [")) << terminal.output();
  terminal.type("\x03");
  ASSERT_TRUE(terminal.read_until("(Ctrl+C again: at once)\n")) << terminal.output();
  terminal.type("\x03");
  const TerminalRun run = terminal.finish();
  EXPECT_EQ(run.status, 130) << run.output;
  const std::vector<std::string> rows = screen(run.output);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(),
            "zobrin_cli: interrupted again: ended at once; the current block may be cut")
      << joined(rows);
  EXPECT_EQ(count_lines_with(joined(rows), "b1: interrupted after"), 0) << joined(rows);
}

TEST_F(CliOnTerminal, NotATerminal_PlainLinesWithoutControlCharacters) {
  const auto r = cli({hex_});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string* text : {&r.out, &r.err}) {
    for (char c : *text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);
  }
  for (const char* line :
       {"b1: Zobrin 3.2 (MK20DX256), bootloader 1.05\n", "b1: Erasing...\n", "b1: Programming\n",
        "b1: 25%, 16/64\n", "b1: 50%, 32/64\n", "b1: 100%, 64/64\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
  EXPECT_EQ(count_lines_with(r.out, "b1: ok, "), 1) << r.out;
}

}  // namespace
}  // namespace zobrin::cli::testing
