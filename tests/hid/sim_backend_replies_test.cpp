// The HID layer's backend for the virtual board host against a host on a real socket that
// answers what a test scripts: replies no real host sends must still end in a clear failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "change_counter.h"
#include "hid_host.h"
#include "sim_client.h"

namespace zobrin {
namespace {

// Answers each request line of each connection with answer(line); "" answers nothing. Serves
// until destroyed.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so it needs a writable string. Each host gets a
    // directory of its own, and two hosts never meet on one socket path.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/scripted-host.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    dir_ = dir;
    path_ = dir + "/sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the path in it
    // stays terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0 || pipe(stop_) != 0)
      std::abort();
    // Started last: the thread polls listener_ and stop_ at once, so both must be open by then.
    accepter_ = std::thread([this] { accept_all(); });
  }
  // One byte stops every thread: none of them reads it, so the pipe stays readable and each poll
  // on it returns, now or later. The descriptors are closed only after the joins, since the
  // threads still poll them until then.
  ~ScriptedHost() {
    (void)!write(stop_[1], "x", 1);
    // The accepter goes first because it alone appends to served_; once it has ended, the vector
    // can be walked without a lock.
    accepter_.join();
    for (std::thread& t : served_) t.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  void accept_all() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is passed over and the loop polls again. Each connection has its own
      // thread, so one left open does not keep the next from being answered.
      if (fd >= 0) served_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // Owns fd and closes it however the loop ends: on the stop byte, a failed poll, the client's
  // hangup or a read error.
  void serve(int fd) {
    std::string in;
    for (;;) {
      // Waiting on the stop pipe too lets the destructor join this thread while the client still
      // holds its connection open.
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) break;
      char chunk[512];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      in.append(chunk, static_cast<std::size_t>(n));
      // One read may bring several requests or part of one: each whole line is answered and
      // erased, and an unfinished tail waits in the buffer for the next read.
      for (std::size_t lf; (lf = in.find('\n')) != std::string::npos; in.erase(0, lf + 1)) {
        // Runs on the connection's thread, possibly on several at once, so a script must not
        // change shared state without a lock.
        const std::string reply = answer_(in.substr(0, lf));
        // MSG_NOSIGNAL turns a write to a client that has gone into an error; a SIGPIPE would end
        // the whole test program.
        if (!reply.empty() && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    close(fd);
  }

  std::function<std::string(const std::string&)> answer_;
  std::filesystem::path dir_;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread accepter_;
  std::vector<std::thread> served_;
};

// With a report of 5 bytes the counts 0 to 5 are taken as they come, short ones included. 6, a
// negative count, trailing text and a missing number all give -1, with the reply quoted in the
// reason.
TEST(SimBackendReplies, AWriteIsTakenOnlyWithACountWithinTheReport) {
  struct Case {
    const char* reply;
    long written;  // -1: refused as an unexpected reply
  } cases[] = {{"ok 5", 5},  {"ok 3", 3},   {"ok 0", 0}, {"ok -5", -1},
               {"ok 6", -1}, {"ok 5x", -1}, {"ok", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedHost host([&c](const std::string& line) -> std::string {
      if (line.rfind("hid-open ", 0) == 0) return "ok\n";
      if (line.rfind("hid-write ", 0) == 0) return std::string(c.reply) + "\n";
      return "err unexpected request\n";
    });
    // Declared after the host, so the client side is destroyed first, while the host still serves.
    std::unique_ptr<HidHost> hid = make_sim_hid_host(host.path());
    std::unique_ptr<HidConnection> connection = hid->open("sim:b1:bl1", nullptr);
    ASSERT_TRUE(connection);
    const std::uint8_t report[5] = {0, 1, 2, 3, 4};
    std::string reason;
    EXPECT_EQ(connection->write_report(report, sizeof report, reason), c.written);
    if (c.written < 0)
      EXPECT_EQ(reason, "unexpected reply \"" + std::string(c.reply) + "\"");
    else
      EXPECT_EQ(reason, "");
  }
}

TEST(SimBackendReplies, ARefusalWithoutWordsStillSaysItWasRefused) {
  struct Case {
    const char* reply;
    const char* reason;
  } cases[] = {{"err busy erasing", "busy erasing"},
               {"err  busy ", "busy"},
               {"err", "refused without a reason"},
               {"err ", "refused without a reason"},
               {"err    ", "refused without a reason"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedHost host([&c](const std::string& line) -> std::string {
      if (line.rfind("hid-open ", 0) == 0) return "ok\n";
      // Everything but the open gets the refusal, so one script serves the feature, the write and
      // the watch.
      return std::string(c.reply) + "\n";
    });
    std::unique_ptr<HidHost> hid = make_sim_hid_host(host.path());
    std::unique_ptr<HidConnection> connection = hid->open("sim:b1:hid1", nullptr);
    ASSERT_TRUE(connection);
    const std::uint8_t report[5] = {0, 1, 2, 3, 4};
    std::string reason;
    EXPECT_FALSE(connection->send_feature(report, sizeof report, reason));
    EXPECT_EQ(reason, c.reason);
    // Emptied so that the next check sees the write's own reason and not the one left by
    // send_feature.
    reason.clear();
    EXPECT_EQ(connection->write_report(report, sizeof report, reason), -1);
    EXPECT_EQ(reason, c.reason);
    if (std::string(c.reply) != "err") {
      reason.clear();
      EXPECT_FALSE(hid->watch_changes([] {}, &reason));
      EXPECT_EQ(reason, c.reason);
    }
  }
}

// The number after "err" is an errno value that picks the failure: 13 is EACCES, 2 is ENOENT.
// Blank words fall back to strerror of that number, and a reply without a number counts as EIO.
TEST(SimBackendReplies, AnOpenRefusedWithoutWordsKeepsTheSystemsWords) {
  struct Case {
    const char* reply;
    HidOpenFailure failure;
    std::string text;
  } cases[] = {{"err 13 permission denied", HidOpenFailure::no_permission, "permission denied"},
               {"err 13 ", HidOpenFailure::no_permission, std::strerror(EACCES)},
               {"err 2   ", HidOpenFailure::gone, std::strerror(ENOENT)},
               {"err", HidOpenFailure::other, std::strerror(EIO)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedHost host([&c](const std::string&) { return std::string(c.reply) + "\n"; });
    std::unique_ptr<HidHost> hid = make_sim_hid_host(host.path());
    HidOpenError error;
    EXPECT_FALSE(hid->open("sim:b1:bl1", &error));
    EXPECT_EQ(error.failure, c.failure);
    EXPECT_EQ(error.text, c.text);
  }
}

TEST(SimBackendReplies, PushesAreTakenLineByLineAndAnOverlongLineIsNoLineOfOurs) {
  struct Piece {
    std::string bytes;
    bool changed;  // told on taking this piece
  };
  // One byte past the limit, the shortest piece without a line end that is too long to keep.
  const std::string overlong(kMaxPushBytes + 1, 'x');
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
  } cases[] = {
      {"one change", {{"changed\n", true}}},
      {"with a CR", {{"changed\r\n", true}}},
      {"in halves", {{"chan", false}, {"ged\n", true}}},
      {"among other lines", {{"hello\nchanged\nmore", true}, {"\n", false}}},
      {"not quite", {{"changed \nchanged!\nunchanged\n", false}}},
      // Cut off past the limit: the rest of that line, whatever it spells, is not a change.
      {"the tail of an overlong line",
       {{overlong, false}, {"changed\n", false}, {"changed\n", true}}},
      {"an overlong line ending in a whole piece", {{overlong, false}, {"x\nchanged\n", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in;
    // Lives across the pieces of a case, as the buffer does: after an overlong piece it carries
    // over that the text up to the next line end is still to be dropped. The first "changed" there
    // only ends that line; the second is a change.
    bool skipping = false;
    for (const Piece& p : c.pieces) {
      in += p.bytes;
      EXPECT_EQ(take_sim_changes(in, skipping), p.changed) << p.bytes.substr(0, 20);
      // Only an unfinished line may stay behind: "hello\nchanged\nmore" leaves "more", which the
      // next piece ends without a change.
      EXPECT_EQ(in.find('\n'), std::string::npos);
      EXPECT_LE(in.size(), kMaxPushBytes);
    }
  }
}

}  // namespace
}  // namespace zobrin
