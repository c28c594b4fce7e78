// The host's request handling and its HEX reader, without a socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "intel_hex.h"

namespace zobrin::sim {
namespace {

class Requests : public ::testing::Test {
 protected:
  VirtualClock clock;
  Host host{clock};
  PendingWait wait;

  std::string ask(const std::string& line, Outcome expect = Outcome::done) {
    std::string reply;
    EXPECT_EQ(handle_request(host, line, reply, wait), expect) << line;
    return reply;
  }
};

TEST_F(Requests, BadInputGetsOneErrorLine) {
  ASSERT_EQ(ask("add b 21"), "ok\n");
  const char* const cases[][2] = {
      {"", "err empty request (try help)\n"},
      {"frobnicate", "err unknown command 'frobnicate' (try help)\n"},
      {"add",
       "err usage: add NAME MODEL [release=HEX] [state=bootloader|running|unplugged] "
       "[interface=serial|hid] [product=HEX] [serial=TEXT]\n"},
      {"add c zz", "err bad model 'zz' (a hex usage, 19-22 for the known models)\n"},
      {"add c 21 colour=red",
       "err bad option 'colour=red' (release=HEX, product=HEX, state=bootloader|running|unplugged, "
       "interface=serial|hid, serial=TEXT)\n"},
      {"add b 21", "err a board named 'b' exists already\n"},
      {"set b", "err usage: set NAME KEY=VALUE...\n"},
      {"set b erase_ms=-1", "err bad value '-1' for erase_ms (0-600000 ms)\n"},
      {"show ghost", "err no board named 'ghost'\n"},
      {"dump ram b", "err dump what? flash or eeprom, not 'ram'\n"},
      {"wait b party 10",
       "err unknown event 'party' (one of bootloader, running, unplugged, rebooting, "
       "programmed, block, reboot, update, request, eeprom, refused, busy, failed, ignored, "
       "eject, crash, blank)\n"},
      {"wait b block soon", "err bad TIMEOUT_MS 'soon'\n"},
      {"hid-write sim:b:bl2 0G", "err bad hex bytes\n"},
      {"hid-write sim:b:bl9 00", "err no such device\n"},
      {"hid-open sim:b:bl9", "err 2 no such device\n"},
      {"hid-claim sim:b:bl9", "err 2 no such device\n"},
      {"serial-baud sim:b:tty2 fast", "err bad baud rate 'fast'\n"},
      {"flash-write b 3FFFF 0102", "err bytes at 0x3FFFF reach beyond the flash of 262144 bytes\n"},
      {"stop now", "err usage: stop\n"},
      {"hid-watch all", "err usage: hid-watch\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c[0]), c[1]) << "request: " << c[0];
  // None of it changed the board.
  EXPECT_EQ(host.find("b")->last_seq(), 2u);
}

// Each request the help reply lists is one the host knows, and a wrong number of words gets
// back that request's own usage as listed, not the whole help line it shares.
TEST_F(Requests, HelpListsEveryRequestWithTheUsageItsErrorsQuote) {
  std::istringstream help(ask("help extra words"));
  std::vector<std::string> usages;
  std::string line;
  while (std::getline(help, line) && line.rfind("help ", 0) == 0) {
    for (std::size_t from = 5;;) {
      std::size_t bar = line.find(" | ", from);
      usages.push_back(line.substr(from, bar == std::string::npos ? bar : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 3;
    }
  }
  EXPECT_EQ(line, "ok");
  ASSERT_EQ(usages.size(), 23u);
  std::string too_many;
  for (int i = 0; i < 70; ++i) too_many += " x";
  for (const std::string& usage : usages) {
    const std::string name = usage.substr(0, usage.find(' '));
    EXPECT_EQ(ask(name + too_many), "err usage: " + usage + "\n") << name;
  }
}

// hid-watch is answered, and leaves the connection to the server to make a watcher of.
TEST_F(Requests, HidWatchIsAnsweredOkForTheConnectionToWatch) {
  EXPECT_EQ(ask("hid-watch", Outcome::watch), "ok\n");
}

TEST_F(Requests, WaitAnswersAtOnceOrWhenTheEventComes) {
  ASSERT_EQ(ask("add b 21"), "ok\n");
  // Already in the state asked for.
  EXPECT_EQ(ask("wait b bootloader 1000"), "ok 2\n");
  ASSERT_EQ(ask("set b erase_ms=0"), "ok\n");  // the first block is taken at once
  // A block has not happened yet: pending until it does.
  ask("wait b block 1000", Outcome::wait);
  std::string reply;
  EXPECT_FALSE(check_wait(host, wait, reply));
  std::vector<std::uint8_t> r(65 + 1024, 0);
  ASSERT_EQ(host.hid_write("sim:b:bl1", r.data(), r.size()), static_cast<long>(r.size()));
  ASSERT_TRUE(check_wait(host, wait, reply));
  EXPECT_EQ(reply, "ok 4\n");
  // --since lets a script catch an event that happened before it asked.
  EXPECT_EQ(ask("wait b block 1000 0"), "ok 4\n");
  // No reboot comes: timeout on the host's clock.
  ask("wait b reboot 500", Outcome::wait);
  clock.advance_ms(499);
  EXPECT_FALSE(check_wait(host, wait, reply));
  clock.advance_ms(1);
  ASSERT_TRUE(check_wait(host, wait, reply));
  EXPECT_EQ(reply, "err timeout\n");
  // A board removed while waited for ends the wait.
  ask("wait b running 500", Outcome::wait);
  ASSERT_EQ(ask("remove b"), "ok\n");
  ASSERT_TRUE(check_wait(host, wait, reply));
  EXPECT_EQ(reply, "err board 'b' was removed\n");
}

TEST_F(Requests, ListingsAndDumps) {
  ASSERT_EQ(ask("add b 1B release=0110"), "ok\n");
  EXPECT_EQ(ask("hid-list"),
            "hid sim:b:bl1 16C0 0478 0110 FF9C 001B ok 1 FF9C:002D serial=b\nok\n");
  EXPECT_EQ(ask("serial-list"), "ok\n");
  // A serial number of its own, or none: then the key is left out.
  ASSERT_EQ(ask("add c 1B serial=Q-17"), "ok\n");
  ASSERT_EQ(ask("add d 1B serial="), "ok\n");
  EXPECT_EQ(ask("hid-info sim:c:bl1"),
            "hid sim:c:bl1 16C0 0478 0120 FF9C 001B ok 1 FF9C:002D serial=Q-17\nok\n");
  EXPECT_EQ(ask("hid-info sim:d:bl1"),
            "hid sim:d:bl1 16C0 0478 0120 FF9C 001B ok 1 FF9C:002D\nok\n");
  ASSERT_EQ(ask("remove c"), "ok\n");
  ASSERT_EQ(ask("remove d"), "ok\n");
  ASSERT_EQ(ask("flash-write b 10 A5A6"), "ok\n");
  std::string dump = ask("dump flash b");
  // 32256 bytes: seven full lines of 4096 and one of 3584.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 9);
  EXPECT_EQ(dump.substr(0, 5 + 40), "data " + std::string(32, 'F') + "A5A6FFFF");
  EXPECT_EQ(dump.substr(dump.size() - 9), "ok 32256\n");
  EXPECT_EQ(ask("events b 1"), "event 2 0 state bootloader\nok 2\n");
}

class HexFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        ("sim_hex_" + std::to_string(::getpid()) + "_" + std::to_string(++n_) + ".hex");
    std::ofstream(p) << text;
    paths_.push_back(p);
    return p.string();
  }
  void TearDown() override {
    for (auto& p : paths_) std::filesystem::remove(p);
  }
  int n_ = 0;
  std::vector<std::filesystem::path> paths_;
};

TEST_F(HexFiles, ReadsDataAtExtendedAddresses) {
  // Linear base 0x10000, two bytes; then segment base 0x1000 * 16, one byte at offset 0x10.
  HexData d;
  ASSERT_EQ(
      read_hex_file(
          write(
              ":020000040001F9\r\n:02000000ABCD86\n:020000021000EC\n:01001000EE01\n:00000001FF\n"),
          d),
      "");
  const HexData want = {{0x10000, 0xAB}, {0x10001, 0xCD}, {0x10010, 0xEE}};
  EXPECT_EQ(d, want);
  auto runs = hex_runs(d);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 0x10000u);
  EXPECT_EQ(runs[0].second.size(), 2u);
  EXPECT_EQ(runs[1].first, 0x10010u);
}

TEST_F(HexFiles, SaysWhatIsWrongAndWhere) {
  const char* const cases[][2] = {
      {":0100000042BE\n", "line 1: checksum mismatch"},
      {"hello\n", "line 1: not an Intel HEX record"},
      {":0100000042BD\n\n:00000001FF\n", "line 2: blank line"},
      {":0200000042BC\n", "line 1: shorter than its byte count says"},
      {":0100000042BD\n:0100000642B7\n", ": no end-of-file record after line 2"},
      {":01000000G2BD\n", "line 1: bad hex digit"},
      {":020000040010EA\n:01000000AA55\n", "line 2: reaches past 1 MiB"},
      {"", ": empty file"},
  };
  for (const auto& c : cases) {
    HexData d;
    std::string e = read_hex_file(write(c[0]), d);
    EXPECT_NE(e.find(c[1]), std::string::npos) << c[0] << " gave: " << e;
  }
  HexData d;
  EXPECT_NE(read_hex_file("/nonexistent/x.hex", d), "");
}

}  // namespace
}  // namespace zobrin::sim
