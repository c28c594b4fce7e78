// The control port of the real main window over real TCP.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/wx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "loader_under_test.h"
#include "tcp_client.h"

namespace zobrin::test {
namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// A real toolchain build of the board's program, HEX and ELF side by side, copied into a
// directory of the test's own as blink.hex; returns the directory with the trailing separator.
std::string write_hex_file(const std::string& name) {
  std::string dir = temp_dir() + "/build/";
  std::filesystem::create_directories(dir);
  std::string from = std::string(ZOBRIN_FIXTURES_DIR) + "/firmware/avr/at90usb646";
  std::string stem = dir + name.substr(0, name.rfind('.'));
  auto overwrite = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(from + ".hex", stem + ".hex", overwrite);
  std::filesystem::copy_file(from + ".elf", stem + ".elf", overwrite);
  return dir;
}

// A plain listener that holds a control port.
struct PortBlocker {
  explicit PortBlocker(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0;
  }
  ~PortBlocker() { close(fd); }
  int fd;
  bool ok;
};

class RemoteServer : public ::testing::Test {
 protected:
  void SetUp() override { loader = make_loader_under_test(); }
  void TearDown() override { loader.reset(); }

  bool logged(std::string_view line) {
    for (const std::string& l : loader->log_lines())
      if (l == line) return true;
    return false;
  }
  int log_lines_equal(std::string_view line) {
    int n = 0;
    for (const std::string& l : loader->log_lines()) n += l == line;
    return n;
  }
  // Runs the loop until the log holds line.
  bool wait_log(std::string_view line, int timeout_ms = 5000) {
    return loader->run_until([&] { return logged(line); }, timeout_ms);
  }
  // A connected client whose greeting has been read.
  TcpClient open_client() {
    TcpClient c(loader->listening_port());
    std::string greeting;
    loader->run_until(
        [&] {
          greeting += c.available();
          return greeting.size() >= 20 || c.at_end();
        },
        5000);
    EXPECT_EQ(greeting, "Zobrin Loader 1.36\r\n");
    return c;
  }
  // Sends text and returns what came back once `count` copies of end arrived (or the time is up).
  std::string ask(TcpClient& c, std::string_view text, std::string_view end = "\r\n",
                  std::size_t count = 1) {
    EXPECT_TRUE(c.send(text));
    std::string got;
    loader->run_until(
        [&] {
          got += c.available();
          return occurrences(got, end) >= count;
        },
        5000);
    return got;
  }
  std::string status(TcpClient& c) { return ask(c, "status\n", "EOT\n"); }

  std::unique_ptr<LoaderUnderTest> loader;
};

std::string status_block(const std::string& dir, const std::string& file, int readable,
                         int automatic, int online, unsigned on_count, unsigned off_count,
                         int state, int code_size = 64512,
                         const std::optional<std::string>& outcome = std::nullopt) {
  std::ostringstream s;
  s << "dir:" << dir << "\nfile:" << file << "\nreadable:" << readable << "\nauto:" << automatic
    << "\nonline:" << online << "\nonline_count:" << on_count << "\noffline_count:" << off_count
    << "\nstate:" << state << "\ncode_size:" << code_size << "\n";
  if (outcome) s << "outcome:" << *outcome << "\n";
  s << "EOT\n";
  return s.str();
}

const std::string kTooLargeRefused =
    "1 refused File Too Large: the file holds data beyond the board's 64512 bytes, and "
    "programming it cut short was not accepted";

// The kernel's listening sockets on port, as "address:port" in its table's hex form.
std::vector<std::string> listeners_on(int port) {
  std::vector<std::string> found;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, st;
      fields >> sl >> local >> remote >> st;
      if (st == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
        found.push_back(local);
    }
  }
  return found;
}

TEST_F(RemoteServer, GreetingOnFirstPortLoopbackOnly) {
  loader->start();
  ASSERT_EQ(loader->listening_port(), 3149);
  EXPECT_TRUE(logged("Listening for remote control on port 3149"));
  EXPECT_EQ(listeners_on(3149), std::vector<std::string>{"0100007F:0C4D"});

  TcpClient c(3149);
  std::string got;
  loader->run_until(
      [&] {
        got += c.available();
        return got.size() >= 20;
      },
      5000);
  loader->run_for(100);
  got += c.available();
  EXPECT_EQ(got, "Zobrin Loader 1.36\r\n");
  EXPECT_TRUE(logged("remote connection opened"));
  EXPECT_EQ(loader->open_connections(), 1u);
  c.close_now();
  EXPECT_TRUE(wait_log("remote connection closed"));
  EXPECT_EQ(loader->open_connections(), 0u);

  // Closing the window ends listening and the connections still open.
  TcpClient d = open_client();
  loader->close_window();
  EXPECT_TRUE(loader->run_until(
      [&] {
        d.available();
        return d.at_end();
      },
      5000));
  EXPECT_TRUE(listeners_on(3149).empty());
  EXPECT_FALSE(TcpClient(3149).connected());
}

TEST_F(RemoteServer, TakenPortsAreSkippedInOrder) {
  struct Case {
    std::vector<int> taken;
    int expected;
  };
  for (const Case& c : {Case{{3149}, 25981}, Case{{3149, 25981}, 6837}, Case{{25981}, 3149},
                        Case{{3149, 25981, 6837}, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(c.taken));
    loader.reset();  // the last case's listener goes first
    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (int port : c.taken) {
      blockers.push_back(std::make_unique<PortBlocker>(port));
      ASSERT_TRUE(blockers.back()->ok);
    }
    loader = make_loader_under_test();
    loader->start();
    EXPECT_EQ(loader->listening_port(), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(logged("Unable to listen for remote control"));
      // The loader goes on running without remote control.
      loader->run_for(50);
    } else {
      EXPECT_TRUE(logged("Listening for remote control on port " + std::to_string(c.expected)));
      TcpClient client = open_client();
      EXPECT_EQ(ask(client, "comment:x\n"), "Ok\r\n");
    }
  }
}

TEST_F(RemoteServer, CommandsAndTheirEdgeCases) {
  std::string dir = write_hex_file("blink.hex");
  loader->start();

  // A directory set on one connection, which then leaves, is of no use to another.
  {
    TcpClient first = open_client();
    EXPECT_EQ(ask(first, "file:blink.hex\n"), "Err, dir must precede file\r\n");
    EXPECT_EQ(ask(first, "dir:" + dir + "\n"), "Ok\r\n");
  }
  ASSERT_TRUE(wait_log("remote connection closed"));
  TcpClient c = open_client();
  EXPECT_EQ(ask(c, "file:blink.hex\n"), "Err, dir must precede file\r\n");
  EXPECT_EQ(status(c), status_block("", "", 0, 0, 0, 0, 0, 0));

  // dir twice: the second one counts; a readable file is stored in the settings.
  EXPECT_EQ(ask(c, "dir:/nowhere/\ndir:" + dir + "\nfile:blink.hex\n", "\r\n", 3),
            "Ok\r\nOk\r\nOk\r\n");
  EXPECT_EQ(loader->setting("dir"), dir);
  EXPECT_EQ(loader->setting("file"), "blink.hex");

  // A missing file takes the names but leaves the settings.
  EXPECT_EQ(ask(c, "dir:" + dir + "\nfile:missing.hex\n", "\r\n", 2),
            "Ok\r\nOk, file unreadable\r\n");
  EXPECT_EQ(status(c), status_block(dir, "missing.hex", 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(loader->setting("file"), "blink.hex");
  EXPECT_EQ(ask(c, "auto:on\n"), "Err, file not readable\r\n");
  EXPECT_EQ(ask(c, "dir:" + dir + "\nfile:blink.hex\n", "\r\n", 2), "Ok\r\nOk\r\n");

  EXPECT_EQ(ask(c, "auto:off\n"), "Ok\r\n");  // already off, idle
  EXPECT_EQ(ask(c, "comment: Halvorix 1.34 - WINDOWS (zobrin_post_compile)\n"), "Ok\r\n");
  EXPECT_EQ(ask(c, "Status\n"), "Err, unknown command\r\n");

  // While an operation runs.
  loader->hold_operation();
  EXPECT_EQ(ask(c, "auto:off\n"), "Err, not idle\r\n");  // already off, busy
  EXPECT_EQ(ask(c, "auto:on\n"), "Err, not idle\r\n");
  EXPECT_EQ(ask(c, "dir:/elsewhere/\nfile:other.hex\n", "\r\n", 2), "Ok\r\nErr, not idle\r\n");
  // The loader waits for the board to come back from its EEPROM writer (state 4), away meanwhile.
  EXPECT_EQ(status(c), status_block(dir, "blink.hex", 1, 0, 0, 1, 0, 4));
  loader->release_operation();
  bool idle = false;
  for (int i = 0; i < 250 && !idle; ++i) idle = status(c).find("state:0\n") != std::string::npos;
  ASSERT_TRUE(idle);

  // Switched on with a board online: "Ok" comes, then the board is being programmed.
  loader->plug_board();
  EXPECT_EQ(ask(c, "auto:on\n"), "Ok\r\n");
  std::string during = status(c);
  EXPECT_NE(during.find("auto:1\n"), std::string::npos);
  EXPECT_EQ(during.find("state:0\n"), std::string::npos) << during;
  EXPECT_EQ(ask(c, "auto:on\n"), "Ok\r\n");  // already on, busy
  EXPECT_TRUE(logged("remote cmd: \"auto:on\""));
}

TEST_F(RemoteServer, StatusBlockBytesAndNamesNotTaken) {
  std::string dir = write_hex_file("blink.hex");
  loader->start();
  TcpClient c = open_client();
  ASSERT_EQ(ask(c, "dir:" + dir + "\nfile:blink.hex\n", "\r\n", 2), "Ok\r\nOk\r\n");
  loader->plug_board();
  const std::string block = "dir:" + dir +
                            "\nfile:blink.hex\nreadable:1\nauto:0\nonline:1\nonline_count:1\n"
                            "offline_count:0\nstate:0\ncode_size:64512\nEOT\n";
  EXPECT_EQ(status(c), block);
  EXPECT_TRUE(logged("status data sent"));

  // Relative, or longer than its status line holds: refused, and the file stays.
  const std::string settings = loader->setting("dir");
  EXPECT_EQ(ask(c, "dir:build/\nfile:blink.hex\n", "\r\n", 2),
            "Ok\r\nErr, dir must be absolute\r\n");
  EXPECT_TRUE(logged("remote file not taken: Err, dir must be absolute"));
  EXPECT_EQ(ask(c, "dir:/" + std::string(1019, 'd') + "\nfile:f.hex\n", "\r\n", 2),
            "Ok\r\nErr, dir longer than 1018 bytes\r\n");
  EXPECT_EQ(ask(c, "dir:" + dir + "\nfile:" + std::string(1018, 'f') + "\n", "\r\n", 2),
            "Ok\r\nErr, file longer than 1017 bytes\r\n");
  EXPECT_EQ(status(c), block);
  EXPECT_EQ(loader->setting("dir"), settings);
}

// A folder whose name is not UTF-8 (byte 0xFF), a readable a.hex inside: a connection that
// asked for UTF-8 has it refused and never gets its bytes, not even in the status block, where
// such a name goes out empty; any other connection gets the file system's bytes, which are read.
TEST_F(RemoteServer, AFolderNameThatIsNotUtf8OnAUtf8ConnectionAndOnAnother) {
  const std::string dir = temp_dir() + "/bad\xff/";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(ZOBRIN_FIXTURES_DIR) + "/demo/blink.hex", dir + "a.hex",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string refused = "Err, name not valid in the connection's encoding\r\n";
  loader->start();

  TcpClient utf8 = open_client();
  EXPECT_EQ(ask(utf8, "utf8:on\n"), "Ok\r\n");
  EXPECT_EQ(ask(utf8, "dir:" + dir + "\nfile:a.hex\n", "\r\n", 2), "Ok\r\n" + refused);
  EXPECT_EQ(status(utf8), status_block("", "", 0, 0, 0, 0, 0, 0));

  TcpClient plain = open_client();
  EXPECT_EQ(ask(plain, "dir:" + dir + "\nfile:a.hex\n", "\r\n", 2), "Ok\r\nOk\r\n");
  EXPECT_EQ(status(plain), status_block(dir, "a.hex", 1, 0, 0, 0, 0, 0));
  // The file is current now; the UTF-8 peer is told it is readable, not what it is called.
  const std::string seen = status(utf8);
  EXPECT_EQ(seen, status_block("", "a.hex", 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(seen.find('\xff'), std::string::npos);
}

TEST_F(RemoteServer, SplitAndJoinedSegments) {
  loader->start();
  TcpClient c = open_client();
  for (std::string_view piece : {"st", "at", "us"}) {
    ASSERT_TRUE(c.send(piece));
    loader->run_for(60);
    EXPECT_EQ(c.available(), "");
  }
  EXPECT_EQ(ask(c, "\n", "EOT\n"), status_block("", "", 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(log_lines_equal("remote cmd: \"status\""), 1);

  std::string replies = ask(c, "comment:a\nstatus\nauto:off\nstatus\nauto:o", "EOT\n", 2);
  EXPECT_EQ(replies, "Ok\r\n" + status_block("", "", 0, 0, 0, 0, 0, 0) + "Ok\r\n" +
                         status_block("", "", 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(ask(c, "ff\n"), "Ok\r\n");
}

TEST_F(RemoteServer, LineThatFillsTheBufferIsAnsweredAtItsEnd) {
  loader->start();
  TcpClient c = open_client();
  ASSERT_TRUE(c.send("dir:" + std::string(16383 - 4, 'x')));
  ASSERT_TRUE(wait_log("remote cmd longer than 16383 bytes, skipping to its end"));
  // A megabyte more of the same line is read and dropped, not held.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    c.send(std::string(1 << 20, 'y'));
    sent = true;
  });
  loader->run_until([&] { return sent.load(); }, 10000);
  sender.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(c.available(), "");
  EXPECT_EQ(ask(c, "\nfile:a.hex\n", "\r\n", 2),
            "Err, line too long\r\nErr, dir must precede file\r\n");
  EXPECT_EQ(ask(c, "status\n", "EOT\n"), status_block("", "", 0, 0, 0, 0, 0, 0));
}

// Stands in for the user at a modal box: runs what the user's time at the box lets happen,
// then answers it.
class BoxAnswer : public wxModalDialogHook {
 public:
  std::function<int()> meanwhile;
  int boxes = 0;

 protected:
  int Enter(wxDialog*) override {
    ++boxes;
    return meanwhile();
  }
  void Exit(wxDialog*) override {}
};

// A directory holding big.hex: one byte at 0x10000, past the 64,512 bytes of the board, and no
// ELF file beside it, so that "auto:on" with the board online opens "File Too Large".
std::string file_past_capacity() {
  std::string dir = temp_dir() + "/big/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "big.hex") << ":020000040001F9\n:0100000000FF\n:00000001FF\n";
  return dir;
}

// "auto:on" with a board online opens "File Too Large" for a file beyond the board's capacity;
// the box's event loop delivers the client's next command and its leaving while "auto:on" is
// still running.
TEST_F(RemoteServer, ClientGoesOnAndLeavesWhileACommandsBoxIsOpen) {
  const std::string dir = file_past_capacity();
  loader->start();
  loader->plug_board();
  TcpClient c = open_client();
  ASSERT_EQ(ask(c, "dir:" + dir + "\nfile:big.hex\n", "\r\n", 2), "Ok\r\nOk\r\n");

  std::string during;
  BoxAnswer box;
  box.meanwhile = [&] {
    EXPECT_TRUE(c.send("status\n"));
    loader->run_until(
        [&] {
          during += c.available();
          return during.find("EOT\n") != std::string::npos;
        },
        5000);
    c.close_now();
    loader->run_for(300);
    return wxID_CANCEL;
  };
  box.Register();
  ASSERT_TRUE(c.send("auto:on\n"));
  loader->run_until([&] { return box.boxes > 0 && logged("remote connection closed"); }, 5000);
  box.Unregister();
  EXPECT_EQ(box.boxes, 1);
  EXPECT_EQ(during, "Ok\r\n" + status_block(dir, "big.hex", 1, 1, 1, 1, 0, 0));
  EXPECT_EQ(log_lines_equal("remote cmd: \"auto:on\""), 1);
  EXPECT_EQ(log_lines_equal("remote cmd: \"status\""), 1);
  EXPECT_EQ(log_lines_equal("remote connection closed"), 1);
  EXPECT_EQ(loader->open_connections(), 0u);

  // Cancel refused the start: the status says so, and why.
  TcpClient next = open_client();
  EXPECT_EQ(ask(next, "outcome:on\n"), "Ok\r\n");
  EXPECT_EQ(status(next), status_block(dir, "big.hex", 1, 1, 1, 1, 0, 0, 64512, kTooLargeRefused));
}

// The lines served while a box is open stay in the line buffer until the command that opened
// it has ended; a client that goes on sending fills it, and is read again afterwards.
TEST_F(RemoteServer, InputThatFillsTheBufferWhileABoxIsOpenIsServedAfterIt) {
  const std::string dir = file_past_capacity();
  loader->start();
  loader->plug_board();
  TcpClient c = open_client();
  ASSERT_EQ(ask(c, "dir:" + dir + "\nfile:big.hex\n", "\r\n", 2), "Ok\r\nOk\r\n");

  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "comment:x\n";  // 20,000 bytes
  std::string got;
  BoxAnswer box;
  box.meanwhile = [&] {
    EXPECT_TRUE(c.send(lines));
    loader->run_for(500);
    return wxID_CANCEL;
  };
  box.Register();
  ASSERT_TRUE(c.send("auto:on\n"));
  loader->run_until(
      [&] {
        got += c.available();
        return box.boxes > 0 && occurrences(got, "Ok\r\n") >= 2001;
      },
      5000);
  box.Unregister();
  EXPECT_EQ(occurrences(got, "Ok\r\n"), 2001u);
  EXPECT_EQ(ask(c, "outcome:on\nstatus\n", "EOT\n"),
            "Ok\r\n" + status_block(dir, "big.hex", 1, 1, 1, 1, 0, 0, 64512, kTooLargeRefused));
}

// Needs a second user: as root the test runs in a network namespace of its own without a user
// namespace (run_isolated.sh); elsewhere it cannot switch users and says so.
TEST_F(RemoteServer, OtherUserRefusedBeforeGreeting) {
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
    GTEST_SKIP()
        << "cannot run a client as another user here (needs root outside a user namespace)";
  loader->start();
  ASSERT_EQ(loader->listening_port(), 3149);

  std::atomic<bool> done{false};
  std::string output;
  std::thread other([&] {
    FILE* p = popen(
        "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "
        "'exec 3<>/dev/tcp/127.0.0.1/3149 || exit 3; timeout 3 head -c 100 <&3 | wc -c; echo "
        "connected'",
        "r");
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p)) output += buffer;
    if (p) pclose(p);
    done = true;
  });
  loader->run_until([&] { return done.load(); }, 10000);
  other.join();
  EXPECT_EQ(output, "0\nconnected\n");  // connected, then closed without a byte
  EXPECT_TRUE(logged("remote connection refused, peer belongs to another user"));
  EXPECT_FALSE(logged("remote connection opened"));
  EXPECT_EQ(loader->open_connections(), 0u);

  // The loader's own user is served as before.
  TcpClient mine = open_client();
  EXPECT_EQ(ask(mine, "comment:me\n"), "Ok\r\n");
}

// Another user connecting again and again: the log gets the first refusal in full and then
// counts, not a line each, and every refusal is in the count.
TEST_F(RemoteServer, FloodOfOtherUserRefusalsIsFoldedInTheLog) {
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
    GTEST_SKIP()
        << "cannot run a client as another user here (needs root outside a user namespace)";
  loader->start();
  ASSERT_EQ(loader->listening_port(), 3149);

  // Each client waits for the loader to close its connection: the loader looks up the owner of
  // a peer that is still there.
  constexpr int kClients = 400;
  std::atomic<bool> done{false};
  std::string output;
  std::thread other([&] {
    FILE* p = popen(("setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "
                     "'n=0; for i in $(seq " +
                     std::to_string(kClients) +
                     "); do exec 3<>/dev/tcp/127.0.0.1/3149 || continue; "
                     "timeout 3 head -c 1 <&3 >/dev/null; exec 3<&-; n=$((n+1)); done; echo $n'")
                        .c_str(),
                    "r");
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p)) output += buffer;
    if (p) pclose(p);
    done = true;
  });
  loader->run_until([&] { return done.load(); }, 120000);
  other.join();
  ASSERT_EQ(output, std::to_string(kClients) + "\n");
  loader->close_window();  // what is counted and not yet told is told as the server stops

  int full = 0, folded = 0;
  unsigned long long counted = 0;
  for (const std::string& l : loader->log_lines()) {
    unsigned long long n = 0;
    if (l == "remote connection refused, peer belongs to another user") {
      ++full;
    } else if (std::sscanf(l.c_str(), "%llu more connections from other users refused", &n) == 1) {
      ++folded;
      counted += n;
    }
  }
  EXPECT_GE(full, 1);
  EXPECT_LT(full + folded, kClients / 10) << full << " lines in full, " << folded << " folded";
  EXPECT_EQ(full + counted, static_cast<unsigned long long>(kClients));
  EXPECT_FALSE(logged("remote connection opened"));
}

}  // namespace
}  // namespace zobrin::test
