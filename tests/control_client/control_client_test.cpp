// The control client against a scripted loader over real loopback TCP (private network
// namespace, so the fixed ports are ours). Waits run on a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "control_client.h"
#include "fake_loader.h"

namespace zobrin {
namespace {

using testing::FakeConnection;
using testing::FakeLoader;
using testing::LoaderModel;

// The client looks for input at this interval, so a wait may overrun its limit by up to this much;
// ReplyTimeoutIsOneShot allows for it in its upper bounds.
constexpr int poll_ms = 10;

std::string make_temp_dir() {
  std::string pattern =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/client.XXXXXX";
  // mkdtemp writes the unique name over the X's in place, so afterwards pattern itself names the
  // new directory.
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

// Splits at line feeds only: a carriage return before one stays at the end of the line, and
// callers strip it themselves.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Gives each test its own log directory, virtual clock and initialised client. Tests declare their
// FakeLoader as a local, so it is destroyed, and its server thread joined, before the client goes.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : log_dir_(make_temp_dir()), client_(clock_, {log_dir_, poll_ms}) {
    EXPECT_TRUE(client_.control_init("test"));
  }
  // Log lines with the time prefix and line end removed.
  std::vector<std::string> log_messages() {
    // The file is read back from disk, so whatever the client still buffers has to reach it first.
    client_.flush_log();
    std::vector<std::string> out;
    for (std::string l : read_lines(client_.log_path())) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // The first colon followed by a space ends the time prefix, since the colons inside the time
      // have no space after them. Later ones belong to the message: "12:00:01.000: Sending
      // command: auto:on" gives "Sending command: auto:on".
      auto colon = l.find(": ");
      out.push_back(colon == std::string::npos ? l : l.substr(colon + 2));
    }
    return out;
  }
  int log_count(std::string_view text) {
    int n = 0;
    // Counts messages equal to the whole text; one that merely contains it does not count.
    for (const auto& l : log_messages()) n += l == text;
    return n;
  }
  std::int64_t elapsed_ms(std::int64_t since_ns) {
    return (clock_.monotonic_ns() - since_ns) / 1'000'000;
  }
  // Milliseconds between the log lines from and to, by their time stamps (virtual time, which
  // the client's waits for real bytes do not blur).
  std::int64_t logged_ms_between(std::string_view from, std::string_view to) {
    client_.flush_log();
    // -1 means that from has not been seen yet; no time of day is negative.
    std::int64_t from_ms = -1;
    for (std::string l : read_lines(client_.log_path())) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      int h = 0, m = 0, sec = 0, ms = 0;
      std::sscanf(l.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms);
      std::int64_t at = ((h * 60 + m) * 60 + sec) * 1000 + ms;
      auto colon = l.find(": ");
      // text points into l, which lives until the end of this round. The view is made before
      // substr because std::string's substr would return a temporary that is gone by the
      // comparison.
      std::string_view text =
          colon == std::string::npos ? std::string_view(l) : std::string_view(l).substr(colon + 2);
      if (from_ms < 0 && text == from)
        from_ms = at;
      else if (from_ms >= 0 && text == to)
        return (at - from_ms + 86'400'000) % 86'400'000;
    }
    ADD_FAILURE() << "no \"" << from << "\" followed by \"" << to << "\" in the log";
    return -1;
  }

  // Members are built in this order and destroyed in reverse. The client is constructed with the
  // directory and the clock, so it has to stay last.
  std::string log_dir_;
  VirtualClock clock_;
  ControlClient client_;
};

// The version check includes equality: 1.36 satisfies 1.33 and 1.36 but not 1.37.
TEST_F(ClientTest, FindsLoaderAndReadsItsVersion) {
  FakeLoader loader(3149, LoaderModel{});
  ASSERT_TRUE(loader.listening());
  ASSERT_TRUE(client_.control_connect());
  EXPECT_EQ(client_.version_major(), 1);
  EXPECT_EQ(client_.version_minor(), 36);
  EXPECT_TRUE(client_.control_version_at_least(1, 33));
  EXPECT_TRUE(client_.control_version_at_least(1, 36));
  EXPECT_FALSE(client_.control_version_at_least(1, 37));
  EXPECT_EQ(client_.control_version_text(), "1.36");
  EXPECT_EQ(log_count("Connect attempt to port 3149"), 1);
  EXPECT_EQ(log_count("Connected to port 3149"), 1);
}

// Names go in UTF-8 only to a loader that says "Ok" to it; one from before answers "Err,
// unknown command", and the connection goes on in the code page. Each connection asks anew.
TEST_F(ClientTest, Utf8NamesOnlyWhenTheLoaderAgrees) {
  for (bool knows : {false, true}) {
    SCOPED_TRACE(knows ? "a loader that knows utf8:on" : "a loader from before it");
    LoaderModel m;
    m.knows_utf8 = knows;
    FakeLoader loader(3149, m);
    // The second round shows that the coding falls back to the code page on connecting, even after
    // the first round agreed on UTF-8.
    for (int connection = 0; connection < 2; ++connection) {
      ASSERT_TRUE(client_.control_connect());
      EXPECT_EQ(client_.name_coding(), NameCoding::code_page);
      EXPECT_EQ(client_.control_use_utf8(), knows);
      EXPECT_EQ(client_.name_coding(), knows ? NameCoding::utf8 : NameCoding::code_page);
      // An ordinary command after the question shows that a refusal leaves the connection usable
      // and its reply is not mistaken for the next one.
      ASSERT_TRUE(client_.control_send("dir:/b/\n"));
      EXPECT_TRUE(client_.control_wait_ok());
      // The fake serves one connection at a time, so the next round gets its greeting only after
      // this one has closed.
      client_.control_disconnect();
    }
    EXPECT_EQ(loader.received_count("utf8:on"), 2);
    EXPECT_EQ(log_count(knows ? "Names in UTF-8" : "Names in the system code page"), 2);
  }
}

TEST_F(ClientTest, ForeignGreetingOnFirstPortMovesOnToTheLoader) {
  FakeLoader foreign(3149, [](FakeConnection& c) {
    c.send("SSH-2.0-something\r\n");
    // Keeps the connection open after the greeting, so that the client has to turn away because of
    // the text and not because the peer closed.
    c.read_line(2000);
  });
  FakeLoader loader(25981, LoaderModel{});
  ASSERT_TRUE(client_.control_connect());
  EXPECT_EQ(foreign.connections(), 1);
  EXPECT_EQ(loader.connections(), 1);
  EXPECT_EQ(log_count("Connect attempt to port 3149"), 1);
  EXPECT_EQ(log_count("Connected to port 25981"), 1);
  ASSERT_TRUE(client_.control_send("comment: hello\n"));
  EXPECT_TRUE(client_.control_wait_ok());
}

// Nothing listens on 3149 here. Unlike a foreign greeting or silence, a refused connection stops
// the search at once, without a fatal error, and the loader on the next port is never tried.
TEST_F(ClientTest, RefusedFirstPortEndsTheSearch) {
  FakeLoader loader(25981, LoaderModel{});
  EXPECT_FALSE(client_.control_connect());
  EXPECT_FALSE(client_.fatal());
  EXPECT_FALSE(client_.connected());
  EXPECT_EQ(loader.connections(), 0);
  auto log = log_messages();
  std::vector<std::string> expected = {"Begin", "Connect attempt to port 3149"};
  EXPECT_EQ(log, expected);
}

TEST_F(ClientTest, SilentFirstPortIsGivenUpAfterTheGreetingLimit) {
  // Sends nothing but holds the connection open until the client leaves; closing it would end the
  // client's wait before the limit. The 20 seconds are real time, while the client's limit runs on
  // the virtual clock.
  FakeLoader silent(3149, [](FakeConnection& c) { c.read_line(20000); });
  FakeLoader loader(25981, LoaderModel{});
  auto start = clock_.monotonic_ns();
  ASSERT_TRUE(client_.control_connect());
  EXPECT_GE(elapsed_ms(start), 5500);
  // The silent port had exactly the greeting limit; the whole connect also waited for the
  // loader's real bytes.
  EXPECT_EQ(logged_ms_between("Connected to port 3149", "Connect attempt to port 25981"), 5500);
  EXPECT_EQ(loader.connections(), 1);
}

// One greeting and what the client should make of it. text and recent are checked only when
// accepted is true.
struct GreetingCase {
  const char* greeting;
  bool accepted;
  const char* text;
  bool recent;  // at least 1.33
};

// googletest prints a parameter through this operator, so a failing case shows its greeting
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const GreetingCase& g) {
  return os << '"' << g.greeting << '"';
}

class GreetingTest : public ClientTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTest, ParsesOrRejects) {
  const GreetingCase& g = GetParam();
  LoaderModel first;
  first.greeting = g.greeting;
  FakeLoader on_first(3149, first);
  // The two later ports answer with a greeting that is no loader's, so after a rejection the
  // search visits both and still fails. An accepted first greeting must leave them untouched.
  LoaderModel none;
  none.greeting = "not a loader\r\n";
  FakeLoader on_second(25981, none);
  FakeLoader on_third(6837, none);
  EXPECT_EQ(client_.control_connect(), g.accepted);
  if (g.accepted) {
    EXPECT_EQ(client_.control_version_text(), g.text);
    EXPECT_EQ(client_.control_version_at_least(1, 33), g.recent);
    EXPECT_EQ(on_second.connections(), 0);
  } else {
    // A rejected greeting moves on through every port.
    EXPECT_EQ(on_second.connections(), 1);
    EXPECT_EQ(on_third.connections(), 1);
  }
}

// The minor version is a whole number, not a decimal fraction: "1.4" means minor 4, shown as
// "1.04" and older than 1.33. The major version counts first, so 2.0 is recent although its minor
// is 0. The rejected greetings lack the minor number, have a letter for the major, differ in case
// or lack the space.
INSTANTIATE_TEST_SUITE_P(
    Greetings, GreetingTest,
    ::testing::Values(GreetingCase{"Zobrin Loader 1.36\r\n", true, "1.36", true},
                      GreetingCase{"Zobrin Loader 1.36\n", true, "1.36", true},
                      // The loader's own greeting, as the loader sends it.
                      GreetingCase{kRemoteGreeting.data(), true, "1.36", true},
                      GreetingCase{"Zobrin Loader 1.20\r\n", true, "1.20", false},
                      GreetingCase{"Zobrin Loader 1.4\r\n", true, "1.04", false},
                      GreetingCase{"Zobrin Loader 2.0\r\n", true, "2.00", true},
                      GreetingCase{"Zobrin Loader 1\r\n", false, "", false},
                      GreetingCase{"Zobrin Loader x.36\r\n", false, "", false},
                      GreetingCase{"zobrin loader 1.36\r\n", false, "", false},
                      GreetingCase{"Zobrin Loader1.36\r\n", false, "", false}));

TEST_F(ClientTest, StatusBlockWithExtraLinesIsAccepted) {
  LoaderModel m;
  // Two lines here are no status fields, one with a colon and one without, and both must be passed
  // over. 4294967295 is the largest 32-bit unsigned value and has to survive parsing.
  m.status_block = [](int) {
    return std::string(
        "dir:/home/u/build/\nfile:blink.hex\nreadable:1\nextra:7\nauto:1\nonline:1\n"
        "online_count:12\noffline_count:4294967295\nstate:0\ncode_size:32256\nsomething "
        "else\nEOT\n");
  };
  FakeLoader loader(3149, m);
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_read_status());
  EXPECT_EQ(client_.dir(), "/home/u/build/");
  EXPECT_EQ(client_.file(), "blink.hex");
  EXPECT_TRUE(client_.readable());
  EXPECT_TRUE(client_.auto_mode());
  EXPECT_TRUE(client_.online());
  EXPECT_EQ(client_.online_count(), 12u);
  EXPECT_EQ(client_.status().offline_count, 4294967295u);
  EXPECT_EQ(client_.status().state, 0);
  EXPECT_EQ(loader.received_count("status"), 1);
  EXPECT_EQ(log_count("Receive status online_count = 12"), 1);
  // The log shows the counters with "%d".
  EXPECT_EQ(log_count("Receive status offline_count = -1"), 1);
  EXPECT_EQ(log_count("Receive status dir = /home/u/build/"), 1);
  EXPECT_EQ(log_count("Receive status EOT"), 1);
}

TEST_F(ClientTest, StatusBlockMissingAFieldIsRequestedAgain) {
  LoaderModel m;
  m.status_block = [](int request) {
    std::string full =
        "dir:\nfile:\nreadable:0\nauto:0\nonline:0\nonline_count:3\noffline_count:2\nstate:0\n";
    // Only the first answer lacks its state line, the 8 characters of "state:0" and the line feed.
    // The client has to notice at EOT and ask once more, hence two requests.
    if (request == 0) full.replace(full.find("state:0\n"), 8, "");
    return full + "code_size:64512\nEOT\n";
  };
  FakeLoader loader(3149, m);
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_read_status());
  EXPECT_EQ(loader.received_count("status"), 2);
  EXPECT_EQ(client_.online_count(), 3u);
}

TEST_F(ClientTest, FourIncompleteStatusBlocksAreFatal) {
  LoaderModel m;
  // The online and code_size lines are missing from every answer, so asking again never helps and
  // the client gives up after the fourth request.
  m.status_block = [](int) {
    return std::string(
        "dir:\nfile:\nreadable:0\nauto:0\nonline_count:1\noffline_count:0\nstate:0\nEOT\n");
  };
  FakeLoader loader(3149, m);
  ASSERT_TRUE(client_.control_connect());
  EXPECT_FALSE(client_.control_read_status());
  EXPECT_TRUE(client_.fatal());
  EXPECT_EQ(client_.fatal_message(),
            "Error reading Zobrin Loader status!  (tpc)" + support_notice());
  EXPECT_EQ(loader.received_count("status"), 4);
  // A fatal client does nothing more.
  EXPECT_FALSE(client_.control_wait_idle());
  EXPECT_EQ(loader.received_count("status"), 4);
}

TEST_F(ClientTest, ReplyLongerThanTheLimitIsCutAndTheNextLineFollows) {
  FakeLoader loader(3149, [](FakeConnection& c) {
    c.send("Zobrin Loader 1.36\r\n");
    c.read_line();
    // The rest of an overlong line must be thrown away. If it were left in the input, the second
    // wait would read a run of k's instead of the "Ok" behind it.
    c.send("Ok" + std::string(1500, 'k') + "\r\nOk\r\nabcdefghijklmnop\r\nnext\r\n");
    c.read_line();
  });
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_send("comment: x\n"));
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_TRUE(client_.control_wait_ok());
  std::string line;
  ASSERT_TRUE(client_.control_read_line(line, 10, 1000));
  // A limit of 10 keeps 9 characters; "jklmnop" is dropped with the rest of its line, so the next
  // read gives "next".
  EXPECT_EQ(line, "abcdefghi");
  ASSERT_TRUE(client_.control_read_line(line, 10, 1000));
  EXPECT_EQ(line, "next");
}

TEST_F(ClientTest, ReplyTimeoutIsOneShot) {
  FakeLoader loader(3149, [](FakeConnection& c) {
    c.send("Zobrin Loader 1.36\r\n");
    while (c.read_line()) {
    }
  });
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_send("auto:on\n"));
  // The longer limit holds for the next wait only; the one after it is back at the usual 6500 ms.
  client_.control_set_reply_timeout(9000);
  auto start = clock_.monotonic_ns();
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_GE(elapsed_ms(start), 9000);
  EXPECT_LE(elapsed_ms(start), 9000 + poll_ms);
  start = clock_.monotonic_ns();
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_GE(elapsed_ms(start), 6500);
  EXPECT_LE(elapsed_ms(start), 6500 + poll_ms);
}

struct ReplyCase {
  const char* reply;
  bool ok;
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& r) {
  return os << '"' << r.reply << '"';
}

class ReplyTest : public ClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, OnlyExactlyOkSucceeds) {
  LoaderModel m;
  // Only the reply to "file:" is replaced. "dir:" still gets the model's "Ok", so the last check
  // depends on the case alone.
  m.replies = {{"file:", GetParam().reply}};
  FakeLoader loader(3149, m);
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_send("dir:/x/\n"));
  ASSERT_TRUE(client_.control_wait_ok());
  ASSERT_TRUE(client_.control_send("file:blink.hex\n"));
  EXPECT_EQ(client_.control_wait_ok(), GetParam().ok);
}

// One line end is removed, "\r\n" or "\n", and the rest must be exactly "Ok". "Ok\r\r\n" fails
// because one carriage return is left over, and "Ok, file unreadable" fails although it begins
// with Ok.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest,
                         ::testing::Values(ReplyCase{"Ok\r\n", true}, ReplyCase{"Ok\n", true},
                                           ReplyCase{"Ok, file unreadable\r\n", false},
                                           ReplyCase{"Err, dir must precede file\r\n", false},
                                           ReplyCase{"ok\r\n", false}, ReplyCase{"Ok \r\n", false},
                                           ReplyCase{"Ok\r\r\n", false}));

// A closed connection has to end a wait straight away, also when half a reply has arrived. Reading
// the status after that is fatal with a message of its own, whereas a client that never connected
// just gets false.
TEST_F(ClientTest, ServerClosingMidReadEndsTheWaits) {
  FakeLoader loader(3149, [](FakeConnection& c) {
    c.send("Zobrin Loader 1.36\r\n");
    c.read_line();
    c.send("O");  // half a reply, then gone
    c.close();
  });
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_send("comment: x\n"));
  auto start = clock_.monotonic_ns();
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_LT(elapsed_ms(start), 1000);
  start = clock_.monotonic_ns();
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_FALSE(client_.control_read_status());
  EXPECT_TRUE(client_.fatal());
  EXPECT_EQ(client_.fatal_message(),
            "The Zobrin Loader closed while zobrin_test waited for it.  (tpc)\n");
  // None of the waits sits out a limit.
  EXPECT_LT(elapsed_ms(start), 1000);
  client_.control_disconnect();
  EXPECT_FALSE(client_.connected());
}

TEST_F(ClientTest, WaitIdleReadsUpToSixTimes) {
  LoaderModel busy_then_idle;
  busy_then_idle.busy_status_reads = 2;
  {
    FakeLoader loader(3149, busy_then_idle);
    ASSERT_TRUE(client_.control_connect());
    EXPECT_TRUE(client_.control_wait_idle());
    // Two busy answers and then an idle one make three requests.
    EXPECT_EQ(loader.received_count("status"), 3);
    client_.control_disconnect();
  }
  LoaderModel always_busy;
  always_busy.busy_status_reads = -1;
  FakeLoader loader(3149, always_busy);
  ASSERT_TRUE(client_.control_connect());
  auto start = clock_.monotonic_ns();
  // A loader that stays busy is an ordinary failure, not a fatal one: the client gives up after
  // six reads.
  EXPECT_FALSE(client_.control_wait_idle());
  EXPECT_FALSE(client_.fatal());
  EXPECT_EQ(loader.received_count("status"), 6);
  EXPECT_GE(elapsed_ms(start), 300);
}

TEST_F(ClientTest, SendDiscardsStaleInput) {
  // Set on the server's thread and read here. Declared before the loader, so it outlives that
  // thread, which the loader's destructor joins.
  std::atomic<bool> stray_sent{false};
  FakeLoader loader(3149, [&](FakeConnection& c) {
    c.send("Zobrin Loader 1.36\r\n");
    c.read_line();
    c.send("Ok\r\n");
    // Gives the client time to take the first reply, so that the second one arrives with nobody
    // waiting for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send("Ok\r\n");  // a stray second reply
    stray_sent = true;
    c.read_line();
    c.send("Err, not idle\r\n");
    c.read_line();
  });
  ASSERT_TRUE(client_.control_connect());
  ASSERT_TRUE(client_.control_send("comment: x\n"));
  ASSERT_TRUE(client_.control_wait_ok());
  // On loopback the bytes are queued at the client once the server's send returned.
  for (int i = 0; i < 500 && !stray_sent; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stray_sent);
  ASSERT_TRUE(client_.control_send("auto:on\n"));
  // The real answer is an error. A true result would mean that the stray "Ok" was still in the
  // input and was taken for the reply to this command.
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_EQ(log_count("Sending command: auto:on"), 1);
}

TEST_F(ClientTest, OperationsWithoutConnectionFail) {
  EXPECT_FALSE(client_.control_send("status\n"));
  EXPECT_FALSE(client_.control_wait_ok());
  EXPECT_FALSE(client_.control_read_status());
  EXPECT_FALSE(client_.control_wait_idle());
  EXPECT_FALSE(client_.fatal());
  client_.control_disconnect();
  EXPECT_EQ(log_count("Disconnect"), 0);
}

TEST_F(ClientTest, DisconnectClosesTheConnection) {
  std::atomic<bool> saw_close{false};
  FakeLoader loader(3149, [&](FakeConnection& c) {
    c.send("Zobrin Loader 1.36\r\n");
    // read_line also returns nothing at its time limit, but that is 5 seconds, while the loop
    // below waits for 2 at most. A flag set by then comes from the client's close.
    if (!c.read_line(5000)) saw_close = true;
  });
  ASSERT_TRUE(client_.control_connect());
  client_.control_disconnect();
  EXPECT_FALSE(client_.connected());
  for (int i = 0; i < 200 && !saw_close; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(saw_close);
  EXPECT_EQ(log_count("Disconnect"), 1);
}

}  // namespace
}  // namespace zobrin
