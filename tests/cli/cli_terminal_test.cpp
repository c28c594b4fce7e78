// zobrin_cli's progress as a user sees it: under a pseudo-terminal the bar is drawn, redrawn in
// place and taken away before the summary; through a pipe the output is plain lines with no
// control characters at all.
#include <pty.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <set>

#include "cli_test_support.h"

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
// bytes read are the bytes written.
TerminalRun run_on_terminal(const std::vector<std::string>& args) {
  TerminalRun run;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  int master = -1;
  const std::string path = kBin + "/zobrin_cli";
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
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
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the program has closed the terminal
  }
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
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
