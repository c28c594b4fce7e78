// The loader's HID transport over the socket backend, against a running zobrin_sim on the
// system clock: what the loader does with ZOBRIN_SIM set.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "change_counter.h"
#include "claimers.h"
#include "client.h"
#include "commands.h"
#include "hid_transport.h"
#include "log_sink.h"
#include "sim_link.h"
#include "sim_protocol.h"

extern char** environ;

namespace zobrin {
namespace {

// A loopback port nobody listens on now, chosen by the kernel.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// A connection to the host whose replies are read when the test chooses, so that a request
// can be left pending while others are asked.
class RawConnection {
 public:
  explicit RawConnection(const std::string& endpoint)
      : fd_(static_cast<int>(sim_link::connect_host(endpoint))) {}
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send_line(const std::string& line) {
    const std::string out = line + "\n";
    return send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  // Whether a byte of a reply has come, waiting up to ms for one.
  bool readable(int ms) {
    if (buffer_.find('\n') != std::string::npos) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
  // The next line, waiting up to ms for each part of it; "" when none came.
  std::string read_line(int ms) {
    std::size_t nl;
    while ((nl = buffer_.find('\n')) == std::string::npos) {
      char chunk[4096];
      if (!readable(ms)) return "";
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A Zobrin 3.2's block report for address, as hex bytes: report number, address, zero header.
std::string arm_block_report(std::uint32_t address) {
  std::vector<std::uint8_t> report(65 + 1024, 0);
  for (int i = 0; i < 4; ++i) report[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
  for (std::size_t i = 65; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  return sim::to_hex(report.data(), report.size());
}

// Every case over both of the host's endpoints: its socket path and its loopback TCP form.
class SocketHost : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
           ("sim_transport_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    if (GetParam()) {
      const int port = free_port();
      ASSERT_GT(port, 0);
      socket_ = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
      socket_ = (dir_ / "sim.sock").string();
    }
    setenv("ZOBRIN_SIM", socket_.c_str(), 1);
    std::string sim = std::string(ZOBRIN_BIN_DIR) + "/zobrin_sim";
    char* argv[] = {sim.data(), const_cast<char*>("serve"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, sim.c_str(), nullptr, nullptr, argv, environ), 0);
    for (int i = 0; i < 250 && control_.connect(socket_) != ""; ++i) usleep(20000);
    ASSERT_EQ(ask("list"), "ok");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  std::string ask(const std::string& line) {
    std::vector<std::string> lines;
    std::string final;
    control_.request(line, lines, final);
    data_ = lines;
    return final;
  }

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  sim::Client control_;
  std::vector<std::string> data_;
  CapturedLog log_;
};

TEST_P(SocketHost, ProgramsAndRebootsAZobrin32ThroughTheTransport) {
  ASSERT_EQ(ask("add b 21"), "ok");
  ASSERT_EQ(ask("set b erase_ms=120 block_ms=1"), "ok");
  auto hid = make_sim_hid_host(socket_);
  HidTransport t(*hid, system_clock(), log_);
  std::unique_ptr<HidDevice> dev = hid_open_bootloader(t);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->board_type, 0x21u);
  EXPECT_EQ(hid_version(dev.get()), 105);
  std::vector<std::uint8_t> block(1024);
  for (int n = 0; n < 3; ++n) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(n * 7 + i);
    ASSERT_TRUE(hid_write_block(t, dev.get(), n * 1024, block.data())) << "block " << n;
  }
  // The second block waited for the erase.
  EXPECT_GE(log_.count("HID/sim: waiting for device"), 1);
  EXPECT_TRUE(hid_is_online(t, dev.get()));
  std::vector<std::uint8_t> zeros(1024, 0);
  hid_write_block(t, dev.get(), 0xFFFFFF, zeros.data());
  system_clock().sleep_ms(200);  // past the board's 120 ms on the bus after the command
  EXPECT_FALSE(hid_is_online(t, dev.get()));
  hid_close(dev);

  ASSERT_EQ(ask("dump flash b"), "ok 262144");
  ASSERT_FALSE(data_.empty());
  // Block 2 starts at byte 2048 of the first 4096-byte data line: 14, 15, 16, ...
  EXPECT_EQ(data_[0].substr(5 + 2 * 2048, 6), "0E0F10");
  ASSERT_EQ(ask("show b"), "ok");
  EXPECT_NE(std::find(data_.begin(), data_.end(), "board blocks=3"), data_.end());
  EXPECT_NE(std::find(data_.begin(), data_.end(), "board reboots=1"), data_.end());
}

// A write or feature report the host refuses comes back with the host's own words.
TEST_P(SocketHost, RefusalsCarryTheHostsReply) {
  ASSERT_EQ(ask("add b 1B"), "ok");
  auto hid = make_sim_hid_host(socket_);
  HidTransport t(*hid, system_clock(), log_);
  std::unique_ptr<HidDevice> dev = hid_open_bootloader(t);
  ASSERT_TRUE(dev);
  ASSERT_EQ(ask("set b fail_writes=1"), "ok");
  std::vector<std::uint8_t> block(128, 0x5A);
  const HidStatus failed = hid_write_block(t, dev.get(), 0, block.data());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "injected write failure");
  EXPECT_TRUE(hid_write_block(t, dev.get(), 0, block.data()));

  // Straight through the connection: a report of the wrong length, and a feature report to a
  // bootloader, which takes none.
  std::string reason;
  EXPECT_EQ(dev->handle->write_report(block.data(), 7, reason), -1);
  EXPECT_EQ(reason, "length 7, expected 131");
  reason.clear();
  EXPECT_FALSE(dev->handle->send_feature(block.data(), 5, reason));
  EXPECT_EQ(reason, "the bootloader takes no feature reports");
}

TEST_P(SocketHost, TransportSkipsBootloadersItMustNotAccept) {
  struct Case {
    const char* add;
    const char* set;
  };
  const Case cases[] = {
      {"add old 19 release=0100", nullptr},
      {"add wrongout 1B release=0110", "set wrongout out_usage=2C"},
      {"add page 21", "set page usage_page=FF00"},
      {"add twoout 21", "set twoout out_values=2"},
      {"add nodesc 21", "set nodesc descriptor=missing"},
      {"add locked 21", "set locked open_refused=1"},
      {"add odd 23", nullptr},
  };
  auto hid = make_sim_hid_host(socket_);
  HidTransport t(*hid, system_clock(), log_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    ASSERT_EQ(ask(c.add), "ok");
    if (c.set) {
      ASSERT_EQ(ask(c.set), "ok");
    }
  }
  EXPECT_FALSE(hid_open_bootloader(t));
  EXPECT_TRUE(log_.has("HID/sim: HidD_GetPreparsedData failed"));
  EXPECT_TRUE(log_.has("HID/sim:  usage_page:FF00, usage:0021"));
  EXPECT_TRUE(log_.has("HID/sim:  usage_page:FF9C, usage:0023"));
  // The one refused is told, from what the host shows of it unopened.
  EXPECT_EQ(log_.count("HID/sim:   reason: permission denied"), 1);
  std::vector<std::string> paths;
  ASSERT_TRUE(hid->enumerate(paths));
  int locked = 0;
  for (const std::string& path : paths) {
    if (path.rfind("sim:locked:", 0) != 0) continue;
    ++locked;
    EXPECT_FALSE(hid->open(path, nullptr));
    HidAttributes id;
    HidCaps caps;
    ASSERT_TRUE(hid->identify_unopened(path, id));
    ASSERT_TRUE(hid->caps_unopened(path, caps));
    EXPECT_EQ(id.product, 0x0478);
    EXPECT_EQ(id.release, 0x0105);
    EXPECT_EQ(caps.usage, 0x21);
  }
  EXPECT_EQ(locked, 1);
  // A good one behind them all is found.
  ASSERT_EQ(ask("add good 1B release=0120"), "ok");
  std::unique_ptr<HidDevice> dev = hid_open_bootloader(t);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->board_type, 0x1Bu);
  EXPECT_EQ(hid_version(dev.get()), 120);
}

// A board waiting out a long storing time holds up only what waits for that board: while its
// write is pending, another board takes blocks, and the listings, its events and its settings
// are answered. Stopping the host cuts the wait short: the write is answered, then the removal
// sent behind it, and the host ends. (The removal goes on the writer's own connection: from
// another one it could overtake a write the host has not read yet.)
TEST_P(SocketHost, ServesBoardsSideBySide) {
  ASSERT_EQ(ask("add slow 21"), "ok");
  ASSERT_EQ(ask("add quick 21"), "ok");
  // Storing far longer than anything below takes, even on a loaded machine.
  ASSERT_EQ(ask("set slow erase_ms=0 block_ms=60000"), "ok");
  ASSERT_EQ(ask("set quick erase_ms=0 block_ms=1"), "ok");
  ASSERT_EQ(ask("hid-list"), "ok");
  std::string slow, quick;
  for (const std::string& line : data_) {
    std::istringstream words(line);
    std::string tag, path;
    words >> tag >> path;
    (path.rfind("sim:slow:", 0) == 0 ? slow : quick) = path;
  }
  ASSERT_FALSE(slow.empty());
  ASSERT_FALSE(quick.empty());

  RawConnection writer(socket_);
  ASSERT_TRUE(writer.connected());
  // The first block is taken at once and its storing starts; the next waits for it.
  ASSERT_TRUE(writer.send_line("hid-write " + slow + " " + arm_block_report(0)));
  ASSERT_EQ(writer.read_line(60000), "ok 1089");
  ASSERT_TRUE(writer.send_line("hid-write " + slow + " " + arm_block_report(1024)));
  ASSERT_TRUE(writer.send_line("remove slow"));

  // Meanwhile, on a connection of their own:
  EXPECT_EQ(ask("hid-write " + quick + " " + arm_block_report(0)), "ok 1089");
  EXPECT_EQ(ask("hid-write " + quick + " " + arm_block_report(1024)), "ok 1089");
  EXPECT_EQ(ask("list"), "ok");
  EXPECT_EQ(data_, (std::vector<std::string>{"board slow bootloader", "board quick bootloader"}));
  EXPECT_EQ(ask("events slow"), "ok 5");
  EXPECT_EQ(ask("show slow"), "ok");
  EXPECT_NE(std::find(data_.begin(), data_.end(), "board blocks=1"), data_.end());
  EXPECT_EQ(ask("show quick"), "ok");
  EXPECT_NE(std::find(data_.begin(), data_.end(), "board blocks=2"), data_.end());
  EXPECT_EQ(ask("wait quick block 60000 0"), "ok 5");
  // All of that answered, and the slow board's second block still pending.
  EXPECT_FALSE(writer.readable(0));

  EXPECT_EQ(ask("stop"), "ok");
  EXPECT_EQ(writer.read_line(60000), "ok 1089");
  EXPECT_EQ(writer.read_line(60000), "ok");
  int status = -1;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// One board, two connections: a removal from the second waits for the first's write, which is
// waiting out the previous block's storing time, so that the write finds its board to the end.
// The host stays up, answers both, and ends cleanly.
TEST_P(SocketHost, RemovalFromAnotherConnectionWaitsForTheWriteUnderWay) {
  // Only the order of the two lines depends on time: the writer's line is given a moment to
  // reach its wait before the removal is sent, a longer one on a busy machine.
  for (const int settle_ms : {200, 1000, 5000}) {
    SCOPED_TRACE(settle_ms);
    ASSERT_EQ(ask("add slow 21"), "ok");
    // Storing far longer than anything below takes, even on a loaded machine.
    ASSERT_EQ(ask("set slow erase_ms=0 block_ms=60000"), "ok");
    ASSERT_EQ(ask("hid-list"), "ok");
    ASSERT_EQ(data_.size(), 1u);
    std::istringstream words(data_[0]);
    std::string tag, path;
    words >> tag >> path;

    RawConnection writer(socket_), remover(socket_);
    ASSERT_TRUE(writer.connected());
    ASSERT_TRUE(remover.connected());
    ASSERT_TRUE(writer.send_line("hid-write " + path + " " + arm_block_report(0)));
    ASSERT_EQ(writer.read_line(60000), "ok 1089");
    ASSERT_TRUE(writer.send_line("hid-write " + path + " " + arm_block_report(1024)));
    usleep(settle_ms * 1000);
    ASSERT_TRUE(remover.send_line("remove slow"));
    if (remover.readable(500)) {
      // Removed before the write began: the write, then, finds no board at once.
      EXPECT_EQ(remover.read_line(60000), "ok");
      ASSERT_TRUE(writer.readable(10000)) << "the removal went ahead while a write to its board "
                                             "waited";
      EXPECT_NE(writer.read_line(60000).rfind("err", 0), std::string::npos);
      continue;
    }
    // The board stays while its write waits; the host goes on answering.
    EXPECT_EQ(ask("list"), "ok");
    EXPECT_EQ(data_, (std::vector<std::string>{"board slow bootloader"}));
    EXPECT_EQ(ask("stop"), "ok");  // ends the storing wait at once
    EXPECT_EQ(writer.read_line(60000), "ok 1089");
    EXPECT_EQ(remover.read_line(60000), "ok");
    int status = -1;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return;
  }
  FAIL() << "the removal never came while the write waited";
}

// Programs sharing the host claim a board through a lock file that its holder removes as it
// lets go. Several processes claiming one board over and over: at no moment do two hold it,
// also when one opens the file just before its holder removes it.
TEST(SimClaim, SeveralProcessesClaimingOneBoardInALoopNeverHoldItTogether) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/claim." + std::to_string(getpid()) + ".b1";
  const test::ClaimRace race =
      test::race_for_claims(6, 2000, [&path](const std::function<void()>& held) {
        const std::intptr_t lock = sim_link::lock_claim(path);
        if (lock == -2) return -1;
        if (lock == -1) return 0;
        held();
        sim_link::unlock_claim(lock, path);
        return 1;
      });
  EXPECT_TRUE(race.children_ok);
  EXPECT_EQ(race.most_at_once, 1) << "two processes held the board at once";
  EXPECT_GT(race.claims, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The bootloader interface of board as the host lists it now; "" when there is none.
std::string bootloader_path(HidHost& hid, const std::string& board) {
  std::vector<std::string> paths;
  if (!hid.enumerate(paths)) return "";
  for (const std::string& p : paths)
    if (p.rfind("sim:" + board + ":bl", 0) == 0) return p;
  return "";
}

// On either endpoint (claim files beside the socket; the host itself on TCP): a board claimed
// by one program is refused to every other, also one that shares nothing with the holder but
// the host, until the holder lets go or dies; other boards stay free meanwhile.
TEST_P(SocketHost, AClaimedBoardIsRefusedToOthersUntilItsHolderLetsGoOrDies) {
  ASSERT_EQ(ask("add b1 21"), "ok");
  ASSERT_EQ(ask("add b2 21"), "ok");
  auto first = make_sim_hid_host(socket_);
  auto second = make_sim_hid_host(socket_);
  const std::string b1 = bootloader_path(*first, "b1");
  const std::string b2 = bootloader_path(*first, "b2");
  ASSERT_FALSE(b1.empty());
  ASSERT_FALSE(b2.empty());

  std::unique_ptr<HidConnection> holder = first->open(b1, nullptr);
  std::unique_ptr<HidConnection> other = second->open(b1, nullptr);
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE(holder->claim());
  EXPECT_TRUE(holder->claim()) << "the holder was refused its own board";
  EXPECT_FALSE(other->claim()) << "a second program claimed the board held";
  std::unique_ptr<HidConnection> beside = second->open(b2, nullptr);
  ASSERT_TRUE(beside);
  EXPECT_TRUE(beside->claim()) << "the other board was refused too";
  // The holder's own host: another connection of the same program is refused as well.
  std::unique_ptr<HidConnection> again = first->open(b1, nullptr);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->claim());
  again.reset();
  EXPECT_FALSE(other->claim()) << "a refused claim let go of the holder's";
  holder.reset();
  EXPECT_TRUE(other->claim()) << "the board stayed claimed after its holder let go";
  other.reset();

  // A holder killed: its claim goes with it, once the system has closed what it held.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = make_sim_hid_host(socket_);
    std::unique_ptr<HidConnection> c = own->open(b1, nullptr);
    const char held = c && c->claim() ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_EQ(held, 'y') << "the child could not claim the free board";
  std::unique_ptr<HidConnection> after = second->open(b1, nullptr);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->claim()) << "the child's claim did not hold";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // The host learns of the end of a TCP holder on a thread of its own: not at the same moment.
  bool claimed = false;
  for (int i = 0; i < 1000 && !(claimed = after->claim()); ++i) usleep(10000);
  EXPECT_TRUE(claimed) << "the killed holder's claim was never let go";
}

// Processes each of its own connections claiming one board over and over on either endpoint:
// never two at once, and claims are taken.
TEST_P(SocketHost, SeveralProcessesClaimingOneBoardNeverHoldItTogether) {
  ASSERT_EQ(ask("add b1 21"), "ok");
  const std::string path = bootloader_path(*make_sim_hid_host(socket_), "b1");
  ASSERT_FALSE(path.empty());
  std::unique_ptr<HidHost> own;  // each child's, made after the fork
  const test::ClaimRace race =
      test::race_for_claims(6, 300, [&](const std::function<void()>& held) {
        if (!own) own = make_sim_hid_host(socket_);
        std::unique_ptr<HidConnection> c = own->open(path, nullptr);
        if (!c) return -1;
        if (!c->claim()) return 0;
        held();
        return 1;
      });
  EXPECT_TRUE(race.children_ok);
  EXPECT_EQ(race.most_at_once, 1) << "two processes held the board at once";
  EXPECT_GT(race.claims, 0);
}

// The host's own claims, request by request: the connection's, for its life.
TEST_P(SocketHost, HostClaimsBelongToTheirConnection) {
  ASSERT_EQ(ask("add b1 21"), "ok");
  const std::string path = bootloader_path(*make_sim_hid_host(socket_), "b1");
  ASSERT_FALSE(path.empty());
  auto holder = std::make_unique<RawConnection>(socket_);
  RawConnection other(socket_);
  ASSERT_TRUE(holder->connected() && other.connected());
  ASSERT_TRUE(holder->send_line("hid-claim " + path));
  EXPECT_EQ(holder->read_line(60000), "ok");
  ASSERT_TRUE(holder->send_line("hid-claim " + path));
  EXPECT_EQ(holder->read_line(60000), "ok");
  ASSERT_TRUE(other.send_line("hid-claim " + path));
  EXPECT_EQ(other.read_line(60000), "err 16 claimed by another connection");
  ASSERT_TRUE(other.send_line("hid-claim sim:b9:bl1"));
  EXPECT_EQ(other.read_line(60000), "err 2 no such device");
  holder.reset();
  std::string reply;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(other.send_line("hid-claim " + path));
    if ((reply = other.read_line(60000)) == "ok") break;
    usleep(10000);
  }
  EXPECT_EQ(reply, "ok") << "the claim outlived the connection that held it";
}

// A watcher connection: "ok" to its hid-watch, then the host's pushes.
std::unique_ptr<RawConnection> watcher(const std::string& endpoint) {
  auto w = std::make_unique<RawConnection>(endpoint);
  EXPECT_TRUE(w->connected());
  EXPECT_TRUE(w->send_line("hid-watch"));
  EXPECT_EQ(w->read_line(60000), "ok");
  return w;
}

// Each watcher is told of a board arriving, one unplugged, and one that a reboot request sends
// into its bootloader: that arrival is pushed with no request to carry the board there, and
// the changes that hid-list does not show (a board added unplugged, running with its serial
// port, rebooting) push nothing ahead of it.
TEST_P(SocketHost, WatchersAreToldOfArrivalsDeparturesAndReboots) {
  std::unique_ptr<RawConnection> watchers[] = {watcher(socket_), watcher(socket_)};
  const auto all_told = [&](const char* after) {
    for (auto& w : watchers) EXPECT_EQ(w->read_line(60000), "changed") << after;
  };
  ASSERT_EQ(ask("add b 21"), "ok");
  all_told("add");
  ASSERT_EQ(ask("set b state=unplugged"), "ok");
  all_told("unplug");

  ASSERT_EQ(ask("add r 1E state=unplugged"), "ok");
  ASSERT_EQ(ask("flash-write r 0 " + std::string(128, '1')), "ok");
  ASSERT_EQ(ask("set r state=running reboot_ms=300"), "ok");
  ASSERT_EQ(ask("serial-list"), "ok");
  ASSERT_EQ(data_.size(), 1u);
  std::istringstream words(data_[0]);
  std::string tag, tty;
  words >> tag >> tty;
  ASSERT_EQ(ask("serial-baud " + tty + " 134"), "ok");
  all_told("reboot into the bootloader");
  ASSERT_EQ(ask("hid-list"), "ok");
  ASSERT_EQ(data_.size(), 1u);
  EXPECT_EQ(data_[0].rfind("hid sim:r:bl", 0), 0u) << data_[0];
}

// A watcher that has gone, and one that never reads its pushes, hold up neither the requests
// nor a later watcher, nor the host's stop.
TEST_P(SocketHost, WatchersThatLeaveOrDoNotReadHoldUpNobody) {
  ASSERT_EQ(ask("add b 21"), "ok");
  watcher(socket_).reset();
  std::unique_ptr<RawConnection> deaf = watcher(socket_);
  // Far more pushes than a socket's buffers hold as separate lines.
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(ask(i % 2 ? "set b state=bootloader" : "set b state=unplugged"), "ok") << i;
  std::unique_ptr<RawConnection> late = watcher(socket_);
  ASSERT_EQ(ask("remove b"), "ok");
  EXPECT_EQ(late->read_line(60000), "changed");
  EXPECT_EQ(ask("stop"), "ok");
  int status = -1;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The HID layer's watch of the host: its callback runs for each change pushed, from the watch's
// own thread, and no more once the watch is gone (a second watcher shows the host pushed).
TEST_P(SocketHost, BackendWatchCallsBackUntilDestroyed) {
  auto hid = make_sim_hid_host(socket_);
  test::ChangeCounter counter;
  std::string reason;
  std::unique_ptr<HidChangeWatch> watch = hid->watch_changes(counter.callback(), &reason);
  ASSERT_TRUE(watch) << reason;
  ASSERT_EQ(ask("add b 21"), "ok");
  ASSERT_TRUE(counter.called_at_least(1)) << "no call after the board was added";
  ASSERT_EQ(ask("set b state=unplugged"), "ok");
  ASSERT_TRUE(counter.called_at_least(2)) << "no call after the board was unplugged";
  // The requests still go over the backend's own connection meanwhile.
  std::vector<std::string> paths;
  ASSERT_TRUE(hid->enumerate(paths));
  EXPECT_TRUE(paths.empty());

  watch.reset();
  const int before = counter.calls();
  std::unique_ptr<RawConnection> witness = watcher(socket_);
  ASSERT_EQ(ask("set b state=bootloader"), "ok");
  ASSERT_EQ(witness->read_line(60000), "changed");
  EXPECT_EQ(counter.calls(), before);
}

TEST_P(SocketHost, NoHostMeansTheListIsRefused) {
  // Nobody there, and endpoints that are not of a form the host serves.
  for (const std::string& endpoint :
       {(dir_ / "nobody.sock").string(), "tcp:127.0.0.1:" + std::to_string(free_port()),
        std::string("tcp:localhost:") + socket_.substr(socket_.rfind(':') + 1),
        std::string("tcp:127.0.0.1:0")}) {
    SCOPED_TRACE(endpoint);
    auto hid = make_sim_hid_host(endpoint);
    std::vector<std::string> paths;
    EXPECT_FALSE(hid->enumerate(paths));
    HidOpenError error;
    EXPECT_FALSE(hid->open("sim:b:bl1", &error));
    EXPECT_EQ(error.text, "virtual board host not reachable");
    std::string reason;
    EXPECT_FALSE(hid->watch_changes([] {}, &reason));
    EXPECT_EQ(reason, "virtual board host not reachable");
  }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, SocketHost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tcp" : "UnixSocket";
                         });

}  // namespace
}  // namespace zobrin
