// A peer of the control port that knows the status block as ten lines, against the real loader
// and the virtual board host: it reads ten lines and sends its next command at once, before,
// during and after programming a board, and each reply it reads is the one to its command.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "tcp_client.h"

namespace zobrin {
namespace {

namespace fs = std::filesystem;
using test::TcpClient;

const std::string bin_dir = ZOBRIN_BIN_DIR;
const fs::path fixtures = ZOBRIN_FIXTURES_DIR;

int sim(const std::vector<std::string>& args) {
  return testing::run_program(bin_dir + "/zobrin_sim", args, 60000).status;
}

class TenLinePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    ::setenv("ZOBRIN_SIM", (tmp / "sim.sock").c_str(), 1);
    sim_ = testing::start_program(bin_dir + "/zobrin_sim", {"serve"});
    ASSERT_EQ(sim({"ping", "--timeout", "10"}), 0);
    ASSERT_EQ(sim({"add", "b1", "0x21"}), 0);  // a Zobrin 3.2 waiting in its bootloader
    loader_ = testing::start_program(bin_dir + "/zobrin", {});
    for (int i = 0; i < 150 && !peer_.connect_to(3149); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(peer_.connected());
    ASSERT_EQ(peer_.read_until("\r\n"), "Zobrin Loader 1.36\r\n");
  }
  void TearDown() override {
    testing::end_program(loader_);
    testing::end_program(sim_);
    ::unsetenv("ZOBRIN_SIM");
  }

  std::string line() { return peer_.read_until("\n"); }
  // The peer's status request: exactly ten lines, the last "EOT"; then the next command and
  // the line it reads as that command's reply.
  std::vector<std::string> status_then(const std::string& command, std::string& reply) {
    EXPECT_TRUE(peer_.send("status\n"));
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(line());
    EXPECT_EQ(lines.back(), "EOT\n");
    EXPECT_TRUE(peer_.send(command));
    reply = line();
    return lines;
  }

  TcpClient peer_;
  pid_t sim_ = -1, loader_ = -1;
};

TEST_F(TenLinePeer, ReadsTenLinesAndThenTheReplyToItsNextCommand) {
  const std::string dir = (fixtures / "demo").string() + "/";
  std::string reply;
  // Until the loader has found the board.
  for (int i = 0; i < 100; ++i) {
    const std::vector<std::string> block = status_then("comment:waiting\n", reply);
    ASSERT_EQ(reply, "Ok\r\n");
    if (block[4] == "online:1\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(peer_.send("dir:" + dir + "\n"));
  ASSERT_EQ(line(), "Ok\r\n");
  ASSERT_TRUE(peer_.send("file:blink_zobrin32.hex\n"));
  ASSERT_EQ(line(), "Ok\r\n");
  // The loader programs the board at once, reboots it, and has an outcome to tell those that
  // ask for it.
  std::vector<std::string> block = status_then("auto:on\n", reply);
  ASSERT_EQ(block[4], "online:1\n");
  ASSERT_EQ(reply, "Ok\r\n");
  for (int i = 0; i < 300; ++i) {
    block = status_then("comment:polling\n", reply);
    ASSERT_EQ(reply, "Ok\r\n") << "after the block ending " << block.back();
    if (block[7] == "state:0\n" && block[4] == "online:0\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(block[7], "state:0\n");
  EXPECT_EQ(block[4], "online:0\n");
  EXPECT_EQ(sim({"wait", "b1", "reboot", "--since", "0", "--timeout", "30"}), 0);
  EXPECT_EQ(sim({"verify", "b1", (fixtures / "demo" / "blink_zobrin32.hex").string()}), 0);
  // Nothing is left over for a later read.
  EXPECT_EQ(peer_.read_for(300), "");
}

}  // namespace
}  // namespace zobrin
