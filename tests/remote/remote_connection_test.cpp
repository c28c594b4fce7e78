#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control_names.h"
#include "expected_status_block.h"
#include "fake_remote_port.h"
#include "remote_connection.h"

using namespace std::string_literals;
using zobrin::RemoteConnection;
using zobrin::test::FakeRemotePort;
using zobrin::test::status_block;
using zobrin::test::TraceOutput;

namespace {

// The order of the members matters: out keeps a reference to port, and connection is built from
// both, so they must be initialised first and destroyed last.
struct Wire {
  FakeRemotePort port;
  TraceOutput out{port};
  RemoteConnection connection{port, out};
  // Sends text and returns what came back for it alone.
  std::string send(std::string_view text) {
    // out.text grows over the life of the Wire, so only what was added after this point is
    // returned.
    std::size_t before = out.text.size();
    connection.receive(text);
    return out.text.substr(before);
  }
};

// The text has 18 characters, and carriage return and line feed make 20.
TEST(RemoteConnection, GreetingIsTheTwentyBytesAndNothingElse) {
  Wire w;
  w.connection.greet();
  EXPECT_EQ(w.out.text, "Zobrin Loader 1.36\r\n");
  EXPECT_EQ(w.out.text.size(), 20u);
}

// One row: loader state before, the lines sent on a fresh connection, the exact replies, the
// changes seen (trace without the writes), and the loader's names afterwards.
struct CommandCase {
  // Also becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  bool automatic, readable, online;
  int state;
  std::string input;
  std::string replies;
  // Compared in full and in order, so an empty list claims that the command changed nothing.
  std::vector<std::string> changes;
  // The defaults are the names the test sets before sending. A row that leaves them out therefore
  // claims that the loader's names stayed as they were.
  std::string dir_after = "/old/", file_after = "old.hex";
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, ReplyAndEffects) {
  const CommandCase& c = GetParam();
  Wire w;
  w.port.auto_ = c.automatic;
  w.port.readable_ = c.readable;
  w.port.online_ = c.online;
  w.port.state_ = c.state;
  w.port.dir = "/old/";
  w.port.file = "old.hex";
  // The fake calls a file readable when dir and file joined equal one of these strings, so "/b/"
  // with "blink.hex" loads and "/b/" with "gone.hex" does not.
  w.port.existing_files = {"/b/blink.hex", "/old/old.hex"};
  EXPECT_EQ(w.send(c.input), c.replies);
  std::vector<std::string> changes;
  // Replies are compared separately, so the writes are dropped here. This loses their order
  // relative to the changes, which AutoOnRepliesBeforeProgrammingStarts checks.
  for (const std::string& t : w.port.trace)
    if (t.rfind("write ", 0) != 0) changes.push_back(t);
  EXPECT_EQ(changes, c.changes);
  EXPECT_EQ(w.port.dir, c.dir_after);
  EXPECT_EQ(w.port.file, c.file_after);
}

// Some rows pin the order of the checks. "auto:on" with automatic mode already on is Ok even when
// busy or unreadable, so that test comes before the others. "dir:" is answered Ok whatever it
// holds and whatever the loader does; a bad directory or a busy loader is reported by the "file:"
// that follows. "auto:off" sets the mode again even if it is off already, but only when idle. In
// the last row six lines, one of them empty, give six errors: keywords are case-sensitive and need
// their colon.
const std::vector<CommandCase> command_cases = {
    {"FileWithoutDir",
     false,
     true,
     false,
     0,
     "file:blink.hex\n",
     "Err, dir must precede file\r\n",
     {}},
    {"DirTwiceSecondWins",
     false,
     false,
     false,
     0,
     "dir:/a/\ndir:/b/\nfile:blink.hex\n",
     "Ok\r\nOk\r\nOk\r\n",
     {"load_file /b/|blink.hex", "remember_file"},
     "/b/",
     "blink.hex"},
    {"FileUsesUpThePendingDir",
     false,
     false,
     false,
     0,
     "dir:/b/\nfile:blink.hex\nfile:blink.hex\n",
     "Ok\r\nOk\r\nErr, dir must precede file\r\n",
     {"load_file /b/|blink.hex", "remember_file"},
     "/b/",
     "blink.hex"},
    {"MissingFileTakesNamesKeepsSettings",
     false,
     true,
     false,
     0,
     "dir:/b/\nfile:gone.hex\n",
     "Ok\r\nOk, file unreadable\r\n",
     {"load_file /b/|gone.hex"},
     "/b/",
     "gone.hex"},
    {"FileWhileBusyChangesNothing",
     true,
     true,
     true,
     3,
     "dir:/b/\nfile:blink.hex\n",
     "Ok\r\nErr, not idle\r\n",
     {}},
    {"ArgumentsVerbatimCarriageReturnKept",
     false,
     false,
     false,
     0,
     "dir:/b /\r\nfile: x\r\n",
     "Ok\r\nOk, file unreadable\r\n",
     {"load_file /b /\r| x\r"},
     "/b /\r",
     " x\r"},
    // The loader's working directory is not the client's: a folder that needs one is refused,
    // never looked up in the loader's own.
    {"RelativeDirRefused",
     false,
     true,
     false,
     0,
     "dir:build/\nfile:blink.hex\n",
     "Ok\r\nErr, dir must be absolute\r\n",
     {}},
    {"EmptyDirRefused",
     false,
     true,
     false,
     0,
     "dir:\nfile:old.hex\n",
     "Ok\r\nErr, dir must be absolute\r\n",
     {}},
    {"LeadingBlankMakesItRelative",
     false,
     true,
     false,
     0,
     "dir: /b/\nfile:blink.hex\n",
     "Ok\r\nErr, dir must be absolute\r\n",
     {}},
    {"WindowsDriveIsRelativeHere",
     false,
     true,
     false,
     0,
     "dir:C:\\b\\\nfile:blink.hex\n",
     "Ok\r\nErr, dir must be absolute\r\n",
     {}},
    {"Comment",
     false,
     false,
     false,
     0,
     "comment: Halvorix 1.34 - WINDOWS (zobrin_reboot)\n",
     "Ok\r\n",
     {}},
    {"AutoOffIdle",
     true,
     true,
     false,
     0,
     "auto:off\n",
     "Ok\r\n",
     {"auto off", "update_command_states"}},
    {"AutoOffAlreadyOffIdle",
     false,
     true,
     false,
     0,
     "auto:off\n",
     "Ok\r\n",
     {"auto off", "update_command_states"}},
    {"AutoOffAlreadyOffBusy", false, true, true, 2, "auto:off\n", "Err, not idle\r\n", {}},
    {"AutoOffBusy", true, true, true, 2, "auto:off\n", "Err, not idle\r\n", {}},
    {"AutoOnAlreadyOnBusy", true, true, true, 2, "auto:on\n", "Ok\r\n", {}},
    {"AutoOnAlreadyOnUnreadable", true, false, false, 0, "auto:on\n", "Ok\r\n", {}},
    {"AutoOnBusy", false, true, true, 2, "auto:on\n", "Err, not idle\r\n", {}},
    {"AutoOnUnreadable", false, false, false, 0, "auto:on\n", "Err, file not readable\r\n", {}},
    {"AutoOnNoBoard",
     false,
     true,
     false,
     0,
     "auto:on\n",
     "Ok\r\n",
     {"auto on", "update_command_states"}},
    {"AutoOnBoardOnlineStartsProgramming",
     false,
     true,
     true,
     0,
     "auto:on\n",
     "Ok\r\n",
     {"auto on", "start_program"}},
    {"PrefixMatchOrder",
     false,
     true,
     false,
     0,
     "auto:onward\nauto:off and more\n",
     "Ok\r\nOk\r\n",
     {"auto on", "update_command_states", "auto off", "update_command_states"}},
    {"Unknown",
     false,
     false,
     false,
     0,
     "Status\n\nauto\ndir\nauto:of\nfile\n",
     "Err, unknown command\r\nErr, unknown command\r\nErr, unknown command\r\n"
     "Err, unknown command\r\nErr, unknown command\r\nErr, unknown command\r\n",
     {}},
};

// Names each test after its row, for example Remote/Commands.ReplyAndEffects/FileWithoutDir.
INSTANTIATE_TEST_SUITE_P(Remote, Commands, ::testing::ValuesIn(command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteConnection, ReadableFileIsStoredInTheSettings) {
  Wire w;
  w.port.existing_files = {"/b/blink.hex"};
  EXPECT_EQ(w.send("dir:/b/\nfile:blink.hex\n"), "Ok\r\nOk\r\n");
  EXPECT_EQ(w.port.stored_dir, "/b/");
  EXPECT_EQ(w.port.stored_file, "blink.hex");
  // The unreadable file becomes the current one, but remember_file is not called, so the settings
  // keep the last file that could be read.
  EXPECT_EQ(w.send("dir:/b/\nfile:none.hex\n"), "Ok\r\nOk, file unreadable\r\n");
  EXPECT_EQ(w.port.stored_file, "blink.hex");
  EXPECT_FALSE(w.port.readable_);
}

// Both connections drive the same port, so a directory kept there instead of in the connection
// would let b's "file:" succeed.
TEST(RemoteConnection, PendingDirBelongsToItsConnection) {
  FakeRemotePort port;
  TraceOutput out_a(port), out_b(port);
  RemoteConnection a(port, out_a), b(port, out_b);
  a.receive("dir:/a/\n");
  b.receive("file:x.hex\n");
  EXPECT_EQ(out_b.text, "Err, dir must precede file\r\n");
  EXPECT_TRUE(a.pending_dir().has_value());
  EXPECT_FALSE(b.pending_dir().has_value());
}

// A client asks for UTF-8 names on its own connection, whatever the loader is doing; others
// keep the code page. Here names are the file system's bytes: on a code-page connection they
// travel as they are, UTF-8 or not. A UTF-8 connection carries nothing else: a name that is not
// UTF-8 is refused, and one the loader holds goes out empty, its outcome's reason with U+FFFD.
TEST(RemoteConnection, Utf8NamesAreAgreedPerConnection) {
  FakeRemotePort port;
  port.existing_files = {"/b/Pawe\xc5\x82/blink.hex", "/b/Caf\xe9/blink.hex"};
  port.state_ = 4;
  TraceOutput out_a(port), out_b(port);
  RemoteConnection a(port, out_a), b(port, out_b);
  a.receive("utf8:on\n");
  EXPECT_EQ(out_a.text, "Ok\r\n");
  EXPECT_EQ(a.coding(), zobrin::NameCoding::utf8);
  EXPECT_EQ(b.coding(), zobrin::NameCoding::code_page);
  port.state_ = 0;
  const std::string utf8_dir = "/b/Pawe\xc5\x82/", latin1_dir = "/b/Caf\xe9/";
  for (RemoteConnection* c : {&a, &b}) {
    for (const std::string& dir : {utf8_dir, latin1_dir}) {
      SCOPED_TRACE(std::string(c == &a ? "utf-8 " : "code page ") + dir);
      TraceOutput& out = c == &a ? out_a : out_b;
      out.text.clear();
      c->receive("dir:" + dir + "\nfile:blink.hex\nstatus\n");
      if (c == &a && dir == latin1_dir) {
        EXPECT_EQ(out.text, "Ok\r\nErr, name not valid in the connection's encoding\r\n"s +
                                status_block(utf8_dir, "blink.hex", 1, 0, 0, 0, 0, 0, 64512));
        EXPECT_EQ(port.dir, utf8_dir);  // nothing changed
      } else {
        EXPECT_EQ(out.text,
                  "Ok\r\nOk\r\n"s + status_block(dir, "blink.hex", 1, 0, 0, 0, 0, 0, 64512));
        EXPECT_EQ(port.dir, dir);
      }
    }
  }
  port.outcome_ = "3 refused the file /b/Caf\xe9/blink.hex is not readable";
  a.receive("outcome:on\n");
  out_a.text.clear();
  a.receive("status\n");
  EXPECT_EQ(out_a.text, status_block("", "blink.hex", 1, 0, 0, 0, 0, 0, 64512,
                                     "3 refused the file /b/Caf\xef\xbf\xbd/blink.hex is not "
                                     "readable"));
}

// A refusal for being busy keeps the pending directory, unlike a "file:" that was carried out,
// which uses it up. The client can repeat "file:" alone.
TEST(RemoteConnection, FileRefusedWhileBusyWorksOnceIdle) {
  Wire w;
  w.port.existing_files = {"/b/x.hex"};
  w.port.state_ = 4;
  EXPECT_EQ(w.send("dir:/b/\nfile:x.hex\n"), "Ok\r\nErr, not idle\r\n");
  w.port.state_ = 0;
  EXPECT_EQ(w.send("file:x.hex\n"), "Ok\r\n");
  EXPECT_EQ(w.port.dir + w.port.file, "/b/x.hex");
}

TEST(RemoteConnection, AutoOnRepliesBeforeProgrammingStarts) {
  Wire w;
  w.port.readable_ = true;
  w.port.online_ = true;
  w.send("auto:on\n");
  // The reply has to be out first because start_program may not return for a long time.
  std::vector<std::string> expected = {"auto on", "write Ok\r\n", "start_program"};
  EXPECT_EQ(w.port.trace, expected);
  // The fake's start_program sets state 1, and the next status must show it.
  EXPECT_EQ(w.send("status\n").find("state:1\n") != std::string::npos, true);
}

// start_operation may open a modal box ("File Too Large"), whose event loop delivers the
// client's next commands while "auto:on" is still running: they are served meanwhile, after
// the lines that were already waiting.
TEST(RemoteConnection, InputArrivingWhileACommandRunsIsServedInOrder) {
  Wire w;
  w.port.readable_ = true;
  w.port.online_ = true;
  w.port.during_start_program = [&] {
    // Takes the two-step way in: bytes are placed in the connection's own buffer, then their
    // number is reported. It happens while receive() is still busy with "auto:on", so the buffer
    // must stay usable during a command.
    std::span<char> space = w.connection.input_space();
    // One whole line and the first four bytes of another, which must wait for their line feed.
    std::string more = "status\ncomm";
    std::memcpy(space.data(), more.data(), more.size());
    w.connection.input_received(more.size());
  };
  // State is 1 and auto is 1 because the status is served from inside start_program, after both
  // were set.
  std::string block = status_block("", "", 1, 1, 1, 0, 0, 1, 64512);
  EXPECT_EQ(w.send("auto:on\ncomment:a\n"), "Ok\r\nOk\r\n" + block);
  // The last two writes come before "start_program returns": the waiting comment and the new
  // status are answered inside the nested call, not after it.
  std::vector<std::string> order = {"auto on",      "write Ok\r\n",   "start_program",
                                    "write Ok\r\n", "write " + block, "start_program returns"};
  EXPECT_EQ(w.port.trace, order);
  EXPECT_EQ(w.connection.pending_bytes(), 4u);
  // Completes "comm" to "comment:b", which shows that the nested run left the half line intact.
  EXPECT_EQ(w.send("ent:b\n"), "Ok\r\n");
  std::vector<std::string> commands;
  for (const std::string& l : w.port.log_lines)
    if (l.rfind("remote cmd: ", 0) == 0) commands.push_back(l);
  std::vector<std::string> expected = {"remote cmd: \"auto:on\"", "remote cmd: \"comment:a\"",
                                       "remote cmd: \"status\"", "remote cmd: \"comment:b\""};
  EXPECT_EQ(commands, expected);
}

TEST(RemoteConnection, StatusBlockExactBytesAndLog) {
  Wire w;
  w.port.dir = "C:\\Users\\ann\\build\\";
  w.port.file = "blink.ino.hex";
  w.port.readable_ = true;
  w.port.auto_ = true;
  w.port.online_ = true;
  w.port.online_count_ = 4294967295u;
  w.port.offline_count_ = 7;
  w.port.state_ = 7;
  w.port.code_size_ = 130048;
  w.port.outcome_ = "12 failed writing the flash block at 0x000400 failed";
  const std::string ten =
      "dir:C:\\Users\\ann\\build\\\nfile:blink.ino.hex\nreadable:1\nauto:1\nonline:1\n"
      "online_count:4294967295\noffline_count:7\nstate:7\ncode_size:130048\nEOT\n";
  EXPECT_EQ(w.send("status\n"), ten);
  std::vector<std::string> log = {"remote cmd: \"status\"", "status data sent"};
  EXPECT_EQ(w.port.log_lines, log);
  // Anything after the keyword is ignored.
  EXPECT_EQ(w.send("status please\n"), w.send("status\n"));
}

// An outcome longer than its status line (1023 bytes with its line feed) loses its end, never
// its line feed: "EOT" still comes on a line of its own.
TEST(RemoteConnection, OutcomeTooLongForItsLineIsCutBeforeItsLineFeed) {
  const std::string head =
      "dir:\nfile:\nreadable:0\nauto:0\nonline:0\nonline_count:0\noffline_count:0\nstate:0\n"
      "code_size:64512\n";
  // Lengths of the outcome line without its line feed: up to 1022 it goes whole.
  for (const std::size_t line : {1021u, 1022u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(line);
    Wire w;
    w.send("outcome:on\n");
    w.port.outcome_ = "7 failed " + std::string(line - 17, 'r');
    const std::string sent = "outcome:" + w.port.outcome_;
    ASSERT_EQ(sent.size(), line);
    EXPECT_EQ(w.send("status\n"), head + sent.substr(0, 1022) + "\nEOT\n");
  }
}

// The outcome line goes only to a connection that asked: a peer that reads the ten lines and
// then the reply to its next command must find that reply there, not "EOT". Each row runs on a
// fresh connection; the block's last lines and what the loader was asked for.
TEST(RemoteConnection, OutcomeLineOnlyOnceAskedFor) {
  const std::string outcome = "outcome:3 refused no board is online\n";
  struct Case {
    const char* name;
    std::string input, replies, tail;
    std::optional<std::uint32_t> after;
  } cases[] = {
      {"never asked", "comment:x\n", "Ok\r\n", "EOT\n", std::nullopt},
      {"newest", "outcome:on\n", "Ok\r\n", outcome + "EOT\n", std::nullopt},
      {"after a number", "outcome:after:2\n", "Ok\r\n", outcome + "EOT\n", 2},
      {"largest number", "outcome:after:4294967295\n", "Ok\r\n", outcome + "EOT\n", 4294967295u},
      {"newest again", "outcome:after:2\noutcome:on\n", "Ok\r\nOk\r\n", outcome + "EOT\n",
       std::nullopt},
      {"number kept by a bad one", "outcome:after:2\noutcome:after:x\n",
       "Ok\r\nErr, outcome:after: takes a decimal number\r\n", outcome + "EOT\n", 2},
      {"no number", "outcome:after:\n", "Err, outcome:after: takes a decimal number\r\n", "EOT\n",
       std::nullopt},
      {"sign", "outcome:after:-1\n", "Err, outcome:after: takes a decimal number\r\n", "EOT\n",
       std::nullopt},
      {"beyond 32 bits", "outcome:after:4294967296\n",
       "Err, outcome:after: takes a decimal number\r\n", "EOT\n", std::nullopt},
      {"trailing text", "outcome:after:2 \n", "Err, outcome:after: takes a decimal number\r\n",
       "EOT\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    w.port.outcome_ = "3 refused no board is online";
    EXPECT_EQ(w.send(c.input), c.replies);
    const std::string block = w.send("status\n");
    const std::string before_tail = "code_size:64512\n";
    ASSERT_GE(block.size(), before_tail.size() + c.tail.size());
    EXPECT_EQ(block.substr(block.size() - c.tail.size() - before_tail.size()), before_tail + c.tail)
        << block;
    EXPECT_EQ(w.port.outcome_asked_after, c.after);
    EXPECT_EQ(w.connection.outcome_line(), c.tail != "EOT\n");
  }
  // Another connection to the same loader has not asked.
  Wire a;
  a.send("outcome:on\n");
  RemoteConnection b(a.port, a.out);
  const std::size_t at = a.out.text.size();
  b.receive("status\n");
  EXPECT_EQ(a.out.text.substr(at).find("outcome:"), std::string::npos);
}

// A status line holds at most 1023 bytes: 1018 of directory after "dir:", 1017 of file name
// after "file:". Longer names are refused, and one the loader holds anyway (its own file dialog,
// remembered settings) goes out empty rather than cut, so that the block stays readable.
TEST(RemoteConnection, NamesTooLongForTheStatusLineAreRefusedAndNeverSentCut) {
  // 1 + 1016 + 1 = 1018 bytes. With "dir:" and the line feed that makes exactly 1023.
  const std::string dir_1018 = "/" + std::string(1016, 'd') + "/";
  // 1013 + 4 = 1017 bytes; "file:" and the line feed again make 1023.
  const std::string file_1017 = std::string(1013, 'f') + ".hex";
  Wire w;
  // The names that are too long are listed as existing as well, so their refusal can only come
  // from the length check and not from a missing file.
  w.port.existing_files = {dir_1018 + file_1017, dir_1018 + "f.hex", dir_1018 + "d/f.hex",
                           "/b/" + std::string(1014, 'f') + ".hex"};
  EXPECT_EQ(w.send("dir:" + dir_1018 + "\nfile:" + file_1017 + "\n"), "Ok\r\nOk\r\n");
  EXPECT_EQ(w.send("status\n"), status_block(dir_1018, file_1017, 1, 0, 0, 0, 0, 0, 64512));

  // Leaves only the two refused attempts in the trace. The loop below then finds nothing but
  // writes, so neither load_file nor remember_file was reached.
  w.port.trace.clear();
  EXPECT_EQ(w.send("dir:" + dir_1018 + "d/\nfile:f.hex\n"),
            "Ok\r\nErr, dir longer than 1018 bytes\r\n");
  EXPECT_EQ(w.send("dir:/b/\nfile:" + std::string(1014, 'f') + ".hex\n"),
            "Ok\r\nErr, file longer than 1017 bytes\r\n");
  for (const std::string& t : w.port.trace) EXPECT_EQ(t.rfind("write ", 0), 0u) << t;
  EXPECT_EQ(w.port.dir + w.port.file, dir_1018 + file_1017);
  EXPECT_EQ(w.port.stored_dir + w.port.stored_file, dir_1018 + file_1017);

  // Names set directly in the port, as if they had not come through the connection. Each is judged
  // on its own: a directory of 1020 bytes goes out empty while its file name is still shown. The
  // last row has a line feed in the directory, which would split the status line, so it is sent
  // empty too.
  struct Held {
    std::string dir, file, shown_dir, shown_file;
  } held[] = {
      {dir_1018 + "d/", "f.hex", "", "f.hex"},
      {"/b/", file_1017 + "x", "/b/", ""},
      {std::string(1020, 'd'), std::string(1020, 'f'), "", ""},
      {"/line\nfeed/", "f.hex", "", "f.hex"},
  };
  for (const Held& h : held) {
    w.port.dir = h.dir;
    w.port.file = h.file;
    // readable stays 1 from the load at the start; an emptied name does not change the other
    // fields.
    EXPECT_EQ(w.send("status\n"), status_block(h.shown_dir, h.shown_file, 1, 0, 0, 0, 0, 0, 64512))
        << h.dir.size() << " " << h.file.size();
  }
}

// What needs no working directory, under each system's rules; this build follows the POSIX ones.
TEST(RemoteConnection, AbsoluteDirectoryRules) {
  // Gives the expected answer under each rule set. "C:b\" names a drive but no root, so it is
  // relative on Windows too, and "//server/share/" is absolute under both.
  struct Case {
    const char* dir;
    bool posix, windows;
  } cases[] = {
      {"/b/", true, false},  // Windows: the working drive's root
      {"", false, false},
      {"build/", false, false},
      {" /b/", false, false},
      {"C:\\b\\", false, true},
      {"c:/b/", false, true},
      {"C:b\\", false, false},  // the working directory of drive C:
      {"C:", false, false},
      {"1:\\b\\", false, false},
      {"\\b\\", false, false},
      {"\\\\server\\share\\", false, true},
      {"\\\\?\\C:\\b\\", false, true},
      {"//server/share/", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zobrin::absolute_posix_directory(c.dir), c.posix) << c.dir;
    EXPECT_EQ(zobrin::absolute_windows_directory(c.dir), c.windows) << c.dir;
    // Compared with the POSIX column, so this line holds only in a build where absolute_directory
    // uses those rules.
    EXPECT_EQ(zobrin::absolute_directory(c.dir), c.posix) << c.dir;
  }
}

TEST(RemoteConnection, SegmentsSplitAndJoined) {
  Wire w;
  EXPECT_EQ(w.send("sta"), "");
  EXPECT_EQ(w.send("tu"), "");
  // Three and two bytes from separate calls are kept together, with no reply until the line feed
  // comes.
  EXPECT_EQ(w.connection.pending_bytes(), 5u);
  EXPECT_EQ(w.send("s\n"), status_block("", "", 0, 0, 0, 0, 0, 0, 64512));
  EXPECT_EQ(w.connection.pending_bytes(), 0u);
  // One line for the command and one for "status data sent": the pieces that arrived before were
  // not logged as commands.
  EXPECT_EQ(w.port.log_count, 2u);

  // Several commands in one segment run in order, each answered before the next runs; a
  // half line at the end waits.
  w.port.trace.clear();
  w.port.existing_files = {"/a/x.hex"};
  std::string replies = w.send("dir:/a/\nfile:x.hex\nauto:on\nstatus\nstatus\ncomm");
  EXPECT_EQ(replies, "Ok\r\nOk\r\nOk\r\n" + status_block("/a/", "x.hex", 1, 1, 0, 0, 0, 0, 64512) +
                         status_block("/a/", "x.hex", 1, 1, 0, 0, 0, 0, 64512));
  // Seven entries cover the first three commands. With no board online "auto:on" ends in
  // update_command_states instead of start_program, and its reply goes out before that call. The
  // two status writes come later in the trace and are checked through replies.
  std::vector<std::string> order = {
      "write Ok\r\n", "load_file /a/|x.hex", "remember_file",        "write Ok\r\n",
      "auto on",      "write Ok\r\n",        "update_command_states"};
  EXPECT_EQ(std::vector<std::string>(w.port.trace.begin(), w.port.trace.begin() + order.size()),
            order);
  EXPECT_EQ(w.connection.pending_bytes(), 4u);
  EXPECT_EQ(w.send("ent:x\n"), "Ok\r\n");
}

// The s suffix keeps the zero bytes in the strings. A command ends at its first zero, so "junk" is
// ignored, and a line that starts with one is an empty and thus unknown command. Lines are still
// split at line feeds alone, so the line after it is answered normally.
TEST(RemoteConnection, ZeroByteEndsTheCommandButNotTheFraming) {
  Wire w;
  EXPECT_EQ(w.send("status\0junk\n"s), status_block("", "", 0, 0, 0, 0, 0, 0, 64512));
  EXPECT_EQ(w.send("\0status\ncomment:\n"s), "Err, unknown command\r\nOk\r\n");
}

TEST(RemoteConnection, FullBufferWithoutLineFeedIsSkippedAndAnswered) {
  Wire w;
  // The longest command that fits: 16,382 bytes and its line feed.
  EXPECT_EQ(w.send("comment:" + std::string(16382 - 8, 'x') + "\n"), "Ok\r\n");

  // 16,383 bytes fill the buffer: they are dropped and the rest of the line is skipped.
  EXPECT_EQ(w.send("dir:" + std::string(16383 - 4, 'y')), "");
  EXPECT_TRUE(w.connection.discarding());
  EXPECT_EQ(w.connection.pending_bytes(), 0u);
  EXPECT_TRUE(w.port.has_log("remote cmd longer than 16383 bytes, skipping to its end"));
  // However much more comes, nothing is kept.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(w.send(std::string(10000, 'z')), "");
  // Stays 0 after a million more bytes, so a client that sends no line feed cannot make the buffer
  // grow.
  EXPECT_EQ(w.connection.pending_bytes(), 0u);
  // Its line feed ends the skip with one reply; what follows in the segment runs normally.
  EXPECT_EQ(w.send("zz\nstatus\n"),
            "Err, line too long\r\n" + status_block("", "", 0, 0, 0, 0, 0, 0, 64512));
  EXPECT_FALSE(w.connection.discarding());
  // The dropped line began with "dir:", yet no part of it may have been carried out. The "file:"
  // below confirms this from the client's side.
  EXPECT_FALSE(w.connection.pending_dir().has_value());
  EXPECT_EQ(w.send("file:a\n"), "Err, dir must precede file\r\n");
}

// The line feed is the first byte after the full buffer, so there is nothing left to skip. It must
// end the skip and not count as an empty line, which would add an "unknown command" reply between
// the two.
TEST(RemoteConnection, LineFeedRightAfterAFullBuffer) {
  Wire w;
  std::string replies = w.send(std::string(16383, 'q') + "\nauto:off\n");
  EXPECT_EQ(replies, "Err, line too long\r\nOk\r\n");
}

TEST(RemoteConnection, WritesThatDoNotFitAreDroppedNotRetried) {
  Wire w;
  w.port.readable_ = true;
  // Room for "dir:", a line feed and "file:", 4 + 1 + 5 = 10 bytes. The rest of the block and the
  // whole reply to "auto:on" find no room and are not sent later.
  w.out.room = 10;
  w.send("status\nauto:on\n");
  EXPECT_EQ(w.out.text, "dir:\nfile:");
  // The commands still did their work.
  EXPECT_TRUE(w.port.auto_);
  // Logged even though only part of the block was taken.
  EXPECT_TRUE(w.port.has_log("status data sent"));
}

}  // namespace
