// Remote commands against the real engine on the virtual clock: the connection's framing and
// commands, the engine's port, the engine itself, the real file reload and simulated boards.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_remote_port.h"
#include "engine_rig.h"
#include "expected_status_block.h"
#include "remote_connection.h"

namespace zobrin {
namespace {

using test::pattern;
using test::status_block;

// What the client receives, with the engine's state at the moment of each write.
class ClientSide : public RemoteOutput {
 public:
  explicit ClientSide(const EngineContext& ctx) : ctx_(ctx) {}
  std::size_t write(const char* data, std::size_t n) override {
    text.append(data, n);
    states_at_write.push_back(ctx_.state);
    return n;
  }
  std::string text;
  std::vector<int> states_at_write;

 private:
  const EngineContext& ctx_;
};

struct Remote : test::Rig {
  EngineRemotePort port{ctx};
  ClientSide client{ctx};
  RemoteConnection connection{port, client};

  // Sends lines and returns what came back for them alone.
  std::string send(std::string_view text) {
    const std::size_t before = client.text.size();
    connection.receive(text);
    return client.text.substr(before);
  }
  std::string dir_text() const { return dir.string() + "/"; }
  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // A board of the model in bootloader mode, found by the next watch tick.
  void plug(std::uint16_t model) {
    add_board(model);
    tick();
    ASSERT_NE(ctx.device, nullptr);
  }
};

const std::string kBlink = test::intel_hex({{0x0000, pattern(300)}});

TEST(RemoteEngine, FileCommandReloadsThroughTheEngineAndStoresOnlyReadableFiles) {
  struct Case {
    const char* name;
    const char* file;
    const char* contents;  // nullptr: no such file
    std::string reply;
    bool readable;
  } cases[] = {
      {"readable", "blink.hex", kBlink.c_str(), "Ok\r\n", true},
      {"missing", "gone.hex", nullptr, "Ok, file unreadable\r\n", false},
      {"malformed", "broken.hex", ":0400000001\n", "Ok, file unreadable\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r;
    r.settings.write_string("dir", "/kept/");
    r.settings.write_string("file", "kept.hex");
    if (c.contents) r.write_file(c.file, c.contents);
    const int reloads = r.ui.reloads;
    EXPECT_EQ(r.send("dir:" + r.dir_text() + "\nfile:" + c.file + "\n"), "Ok\r\n" + c.reply);
    EXPECT_EQ(r.ui.reloads, reloads + 1);
    EXPECT_EQ(r.ctx.file.readable, c.readable);
    // The names change either way; the settings only for a file that was read.
    EXPECT_EQ(r.ctx.file.name.dir, r.dir_text());
    EXPECT_EQ(r.ctx.file.name.file, c.file);
    EXPECT_EQ(r.settings.read_string("dir", ""), c.readable ? r.dir_text() : "/kept/");
    EXPECT_EQ(r.settings.read_string("file", ""), c.readable ? c.file : "kept.hex");
    // The engine's command rules ran with the new file: Automatic Mode follows readable.
    EXPECT_EQ(r.ui.is_enabled(ID_AUTO), c.readable);
    EXPECT_EQ(r.send("status\n"),
              status_block(r.dir_text(), c.file, c.readable, 0, 0, 0, 0, 0, 64512));
  }
}

// A name whose bytes are no text of the local encoding, sent on a connection that did not ask
// for UTF-8, names the file of exactly those bytes: it is read, watched and given back byte for
// byte; the settings, which hold text, keep the last name they could.
TEST(RemoteEngine, ANameNotTextOfTheLocalEncodingIsReadAsTheFileSystemsBytes) {
  struct Case {
    const char* name;
    std::string dir_part, file;
  } cases[] = {
      {"folder", "caf\xe9/", "blink.hex"},
      {"file", "", "bl\xefnk.hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r;
    std::filesystem::create_directories(r.dir / c.dir_part);
    r.write_file(c.dir_part + c.file, kBlink);
    r.settings.write_string("dir", "/kept/");
    r.settings.write_string("file", "kept.hex");
    const std::string dir = r.dir_text() + c.dir_part;
    EXPECT_EQ(r.send("dir:" + dir + "\nfile:" + c.file + "\n"), "Ok\r\nOk\r\n");
    EXPECT_TRUE(r.ctx.file.readable);
    EXPECT_EQ(r.send("status\n"), status_block(dir, c.file, 1, 0, 0, 0, 0, 0, 64512));
    EXPECT_EQ(r.settings.read_string("dir", ""), "/kept/");
    EXPECT_EQ(r.settings.read_string("file", ""), "kept.hex");
    // Watched as any other: emptied, it is unreadable at the next tick.
    r.write_file(c.dir_part + c.file, "");
    r.advance(600);
    EXPECT_FALSE(r.ctx.file.readable);
  }
}

// A name in the outcome's reason (a file chosen in the window may hold any byte but '/' and
// NUL) is blanked where it holds control characters: the block keeps its eleven lines, the
// reason whole on its outcome line.
TEST(RemoteEngine, ControlCharactersOfANameInTheOutcomeAreBlanked) {
  for (const std::string name : {"line\nfeed.hex", "cr\r\nEOT\n.hex", "tab\tesc\x1b del\x7f.hex"}) {
    SCOPED_TRACE(name);
    Remote r;
    r.load_hex(name, "not a HEX file\n");
    r.plug(0x1B);
    start_operation(r.ctx, STATE_PROGRAM);
    ASSERT_EQ(r.ctx.outcome.kind, OutcomeKind::refused);
    std::string blanked;
    for (char c : name) blanked += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    std::vector<std::string> lines;
    ASSERT_EQ(r.send("outcome:on\n"), "Ok\r\n");
    std::istringstream block(r.send("status\n"));
    for (std::string line; std::getline(block, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[9], "outcome:" + std::to_string(r.ctx.outcome.serial) + " refused the file " +
                            r.dir_text() + blanked + " is not readable");
    EXPECT_EQ(lines[10], "EOT");
  }
}

TEST(RemoteEngine, StatusWithoutBoardStoresTheDefaultCodeSize) {
  Remote r;
  EXPECT_EQ(r.send("status\n"), status_block(r.dir_text(), "", 0, 0, 0, 0, 0, 0, 64512));
  EXPECT_EQ(r.settings.read_int("code_size", 0), 64512);
}

TEST(RemoteEngine, AutoOnProgramsTheOnlineBoardAfterReplying) {
  Remote r;
  r.write_file("blink.hex", kBlink);
  ASSERT_EQ(r.send("dir:" + r.dir_text() + "\nfile:blink.hex\n"), "Ok\r\nOk\r\n");
  r.plug(0x1B);  // Zobrin 2.0: 32,256 bytes of flash in 128-byte blocks
  EXPECT_EQ(r.send("status\n"), status_block(r.dir_text(), "blink.hex", 1, 0, 1, 1, 0, 0, 32256));

  r.client.states_at_write.clear();
  EXPECT_EQ(r.send("auto:on\n"), "Ok\r\n");
  // The reply went out while the engine was still idle; the operation started after it.
  EXPECT_EQ(r.client.states_at_write, std::vector<int>{STATE_IDLE});
  EXPECT_EQ(r.ctx.state, STATE_PROGRAM);
  EXPECT_TRUE(r.ui.progress_visible);
  EXPECT_EQ(r.send("status\n"),
            status_block(r.dir_text(), "blink.hex", 1, 1, 1, 1, 0, STATE_PROGRAM, 32256));

  r.run_operation();
  EXPECT_EQ(r.ctx.state, STATE_IDLE);
  // Three blocks of data; then, in automatic mode, the board was rebooted into its program.
  EXPECT_EQ(r.blocks_written(), (std::vector<std::uint32_t>{0x0000, 0x0080, 0x0100}));
  EXPECT_EQ(r.ui.picture(), IMG_REBOOT_OK);
  EXPECT_EQ(r.send("outcome:on\nstatus\n"),
            "Ok\r\n" + status_block(r.dir_text(), "blink.hex", 1, 1, 0, 1, 0, STATE_IDLE, 32256,
                                    "1 programmed"));
}

// A second board arrives in its bootloader while the first one is programmed, as on a
// production line: the reboot-too-soon guard refuses it, an outcome of its own, recorded the
// moment the watch finds it after the first one's reboot. A client that asks for the outcome
// after the number it saw before its command hears what its own operation did; the newest
// outcome, and the outcome after that one, tell of the refusal.
TEST(RemoteEngine, GuardRefusingTheNextBoardLeavesTheOperationsOutcomeToItsClient) {
  Remote r;
  r.write_file("blink.hex", kBlink);
  ASSERT_EQ(r.send("dir:" + r.dir_text() + "\nfile:blink.hex\n"), "Ok\r\nOk\r\n");
  r.plug(0x1B);
  ASSERT_EQ(r.send("outcome:on\nstatus\n"),
            "Ok\r\n" + status_block(r.dir_text(), "blink.hex", 1, 0, 1, 1, 0, 0, 32256, "0 none"));
  ASSERT_EQ(r.send("outcome:after:0\nauto:on\n"), "Ok\r\nOk\r\n");
  ASSERT_EQ(r.ctx.state, STATE_PROGRAM);
  sim::BoardSetup second;
  second.model = 0x1B;
  ASSERT_EQ(r.boards.add("b2", second), "");
  r.run_operation();
  r.advance(300);
  ASSERT_EQ(r.ctx.online_count, 2u);
  ASSERT_FALSE(r.ctx.auto_mode);  // the guard fired
  EXPECT_EQ(r.boards.find("b2")->counters().blocks, 0);

  const std::string refused =
      "2 refused Auto Mode Disabled: a board arrived in its bootloader less than a second after "
      "the last reboot; automatic mode is off";
  EXPECT_EQ(r.send("status\n"),
            status_block(r.dir_text(), "blink.hex", 1, 0, 1, 2, 0, 0, 32256, "1 programmed"));
  EXPECT_EQ(r.send("outcome:after:1\nstatus\n"),
            "Ok\r\n" + status_block(r.dir_text(), "blink.hex", 1, 0, 1, 2, 0, 0, 32256, refused));
  EXPECT_EQ(r.send("outcome:after:2\nstatus\n"),
            "Ok\r\n" + status_block(r.dir_text(), "blink.hex", 1, 0, 1, 2, 0, 0, 32256, refused));
  EXPECT_EQ(r.send("outcome:on\nstatus\n"),
            "Ok\r\n" + status_block(r.dir_text(), "blink.hex", 1, 0, 1, 2, 0, 0, 32256, refused));
}

// A client that asked with outcome:tell hears each outcome the moment it is recorded, as the
// status block would carry it, after the replies written before it; a connection that did not
// ask hears nothing unasked.
TEST(RemoteEngine, OutcomeTellWritesEachOutcomeAsItIsRecorded) {
  Remote r;
  ClientSide quiet_side{r.ctx};
  RemoteConnection quiet{r.port, quiet_side};
  r.port.on_outcome([&] {
    r.connection.outcome_recorded();
    quiet.outcome_recorded();
  });
  r.write_file("blink.hex", kBlink);
  ASSERT_EQ(r.send("dir:" + r.dir_text() + "\nfile:blink.hex\n"), "Ok\r\nOk\r\n");
  r.plug(0x1B);
  quiet.receive("outcome:on\n");
  ASSERT_EQ(r.send("outcome:tell\nauto:on\n"), "Ok\r\nOk\r\n");
  ASSERT_EQ(r.ctx.state, STATE_PROGRAM);
  sim::BoardSetup second;
  second.model = 0x1B;
  ASSERT_EQ(r.boards.add("b2", second), "");
  const std::size_t before = r.client.text.size();
  r.run_operation();
  r.advance(300);
  ASSERT_EQ(r.ctx.online_count, 2u);
  EXPECT_EQ(r.client.text.substr(before),
            "outcome:1 programmed\n"
            "outcome:2 refused Auto Mode Disabled: a board arrived in its bootloader less than a "
            "second after the last reboot; automatic mode is off\n");
  EXPECT_EQ(quiet_side.text, "Ok\r\n");
  // Asked to tell, the connection's status block carries the outcome line too.
  EXPECT_EQ(r.send("status\n"),
            status_block(r.dir_text(), "blink.hex", 1, 0, 1, 2, 0, 0, 32256,
                         "2 refused Auto Mode Disabled: a board arrived in its bootloader less "
                         "than a second after the last reboot; automatic mode is off"));
  r.port.on_outcome({});
}

TEST(RemoteEngine, RunningOperationHoldsAutoModeAndTheFile) {
  // Each row starts an operation on an online board with a readable file, auto as given.
  struct Case {
    const char* name;
    bool automatic;
    std::string line, reply;
  } cases[] = {
      {"auto_off_refused", true, "auto:off\n", "Err, not idle\r\n"},
      {"auto_on_when_on", true, "auto:on\n", "Ok\r\n"},
      {"auto_on_refused", false, "auto:on\n", "Err, not idle\r\n"},
      {"auto_off_when_off_refused", false, "auto:off\n", "Err, not idle\r\n"},
      {"file_refused", false, "dir:/elsewhere/\nfile:other.hex\n", "Ok\r\nErr, not idle\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r;
    r.load_hex("blink.hex", kBlink);
    r.plug(0x1B);
    if (c.automatic) {
      ASSERT_EQ(r.send("auto:on\n"), "Ok\r\n");
    } else {
      engine_on_program(r.ctx);
    }
    ASSERT_EQ(r.ctx.state, STATE_PROGRAM);
    const int reloads = r.ui.reloads;
    EXPECT_EQ(r.send(c.line), c.reply);
    EXPECT_EQ(r.ctx.auto_mode, c.automatic);
    EXPECT_EQ(r.ctx.file.name.file, "blink.hex");
    EXPECT_EQ(r.ui.reloads, reloads);
    // The operation goes on with the image it started with.
    r.run_operation();
    EXPECT_EQ(r.blocks_written(), (std::vector<std::uint32_t>{0x0000, 0x0080, 0x0100}));
  }
}

TEST(RemoteEngine, AutoOnWithoutProgramming) {
  // Unreadable file: refused, nothing changes.
  {
    Remote r;
    r.plug(0x1B);
    EXPECT_EQ(r.send("auto:on\n"), "Err, file not readable\r\n");
    EXPECT_FALSE(r.ctx.auto_mode);
    EXPECT_FALSE(r.ui.auto_shown);
  }
  // No board: switched on and shown, no operation; the next board to arrive is programmed.
  {
    Remote r;
    r.load_hex("blink.hex", kBlink);
    EXPECT_EQ(r.send("auto:on\n"), "Ok\r\n");
    EXPECT_TRUE(r.ctx.auto_mode);
    EXPECT_TRUE(r.ui.auto_shown);
    EXPECT_EQ(r.ctx.state, STATE_IDLE);
    r.add_board(0x1B);
    r.tick();
    EXPECT_EQ(r.blocks_written(), (std::vector<std::uint32_t>{0x0000, 0x0080, 0x0100}));
    EXPECT_EQ(r.send("auto:off\n"), "Ok\r\n");
    EXPECT_FALSE(r.ui.auto_shown);
  }
}

}  // namespace
}  // namespace zobrin
