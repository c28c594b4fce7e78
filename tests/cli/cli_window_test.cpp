// The loader window and zobrin_cli at the same time, over one board of the virtual board host:
// whichever opens the bootloader first keeps it, and the other leaves it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli_test_support.h"
#include "loader_probe.h"

namespace zobrin::cli::testing {
namespace {

using zobrin::test::SimProcess;

class WindowBeside : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::vector<unsigned> addresses;
    for (unsigned a = 0; a < 128 * 1024; a += 16) addresses.push_back(a);
    hex_ = (tmp_ / "big.hex").string();
    std::ofstream(hex_) << hex_with_data_at(addresses);
  }
  void TearDown() override {
    if (window_ > 0) {
      ::kill(window_, SIGTERM);
      ::waitpid(window_, nullptr, 0);
    }
  }
  void start_window() {
    const std::string path = kBin + "/zobrin";
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&window_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(probe().wait_until_answering()) << "the window did not answer on its control port";
  }
  zobrin::testing::LoaderProbe probe() { return zobrin::testing::LoaderProbe(tmp_ / "probe"); }
  int window_online() {
    auto r = probe().read_status();
    return r.connected && r.read ? r.status.online : -1;
  }

  fs::path tmp_;
  std::string hex_;
  SimProcess sim_;
  pid_t window_ = -1;
};

TEST_F(WindowBeside, NeitherWritesToTheBoardTheOtherHolds) {
  ASSERT_EQ(sim_.run("add b1 0x21"), 0);
  ASSERT_EQ(sim_.run("set b1 block_ms=40"), 0);  // 128 blocks: about 5 s of programming

  // zobrin_cli first: the window, started meanwhile, never takes the board.
  BackgroundCli cli_run({"--no-reboot", hex_}, tmp_);
  ASSERT_TRUE(cli_run.started());
  ASSERT_EQ(sim_.run("wait b1 block --timeout 10 --since 0"), 0);
  start_window();
  int reads_while_programming = 0;
  for (;;) {
    const int online = window_online();
    const bool still_programming = count_events(sim_, "b1", "block") < 128;
    if (!still_programming) break;
    EXPECT_EQ(online, 0) << "the window took the board zobrin_cli was programming";
    ++reads_while_programming;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(reads_while_programming, 0);
  std::string out, err;
  EXPECT_EQ(cli_run.wait(out, err), 0) << out << err;
  EXPECT_EQ(sim_.run("verify b1 " + hex_), 0);

  // Left in its bootloader, the board is the window's once zobrin_cli has let go; then
  // zobrin_cli is told it is in use and writes nothing.
  const auto s =
      zobrin::testing::poll_status([&] { return probe().read_status().status; },
                                   [](const LoaderStatus& st) { return st.online == 1; });
  ASSERT_EQ(s.online, 1) << "the window did not take the board after zobrin_cli let it go";
  const int blocks = count_events(sim_, "b1", "block");
  const auto r = cli({hex_});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("zobrin_cli: b1: board in use by another program"), std::string::npos)
      << r.err;
  EXPECT_EQ(count_events(sim_, "b1", "block"), blocks);
  EXPECT_EQ(window_online(), 1);
}

}  // namespace
}  // namespace zobrin::cli::testing
