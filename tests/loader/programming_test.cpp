// The real window programs boards of the virtual board host, by hand and in automatic mode.
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "elf_reader.h"
#include "frame_log.h"
#include "modal_user.h"
#include "sim_process.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace {

using zobrin::test::ModalUser;
using zobrin::test::pump_until;
using zobrin::test::SimProcess;

// An Intel HEX file of `bytes` bytes from address 0, each byte (address * 7 + seed); written
// to TMPDIR, returns its directory (with separator).
std::string write_hex(const std::string& name, int bytes, int seed) {
  // `TMPDIR` has to be set, since a `std::string` cannot be built from a null pointer. The fixed
  // `hex/` directory is shared by the callers, so each gives its file a name of its own.
  const std::string dir = std::string(getenv("TMPDIR")) + "/hex/";
  std::filesystem::create_directories(dir);
  std::FILE* f = std::fopen((dir + name).c_str(), "w");
  // Data goes out in whole 16-byte records, so a size that is no multiple of 16 is rounded up: 20
  // would give 32 bytes. The callers' 200 * 1024 gives 12800 records.
  for (int at = 0; at < bytes; at += 16) {
    // A data record holds just 16 address bits, so each 64 KiB starts with a type 04 record
    // carrying the upper half. 200 KiB needs four of them, at 0, 0x10000, 0x20000 and 0x30000.
    if (at % 0x10000 == 0) {
      const int upper = at >> 16;
      // The checksum makes the record's bytes add up to 0 modulo 256. For upper = 1 the sum is 2 +
      // 4 + 1 = 7, giving F9. The outer mask turns 0x100 into 00 when the sum's low byte is 0.
      std::fprintf(f, ":02000004%04X%02X\n", upper,
                   (0x100 - ((6 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
    }
    // The sum starts with the length and the two address bytes. The record type is 00 and adds
    // nothing, and address bits above 16 stay out because they are not in this record.
    unsigned sum = 16 + ((at >> 8) & 0xFF) + (at & 0xFF);
    std::fprintf(f, ":10%04X00", at & 0xFFFF);
    for (int i = 0; i < 16; ++i) {
      const unsigned b = static_cast<unsigned>((at + i) * 7 + seed) & 0xFF;
      sum += b;
      std::fprintf(f, "%02X", b);
    }
    // With seed 1 the first record's data add up to 856; with the length that is 872, or 0x368, so
    // the low byte 0x68 gives the checksum 98.
    std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  }
  std::fputs(":00000001FF\n", f);
  // Closed before returning, so that the buffered text is in the file when a window loads it.
  std::fclose(f);
  return dir;
}

const std::string kFixtures = ZOBRIN_FIXTURES_DIR;

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size or the parsed result.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own board host and opens its window through `open_frame`. `frame_` is a plain
// pointer to a window that is destroyed by closing it, so a test that closes the window itself
// must set it to null before `TearDown`.
class ProgrammingTest : public testing::Test {
 protected:
  // Runs once for the suite. The checker is static because it has to outlive this function and
  // serve the tests that follow.
  static void SetUpTestSuite() {
    static std::unique_ptr<wxSingleInstanceChecker> checker;
    ASSERT_TRUE(zobrin::prepare_application(*wxTheApp, checker));
    // Tests close their last window and go on; by default wxWidgets would leave the main loop at
    // that point.
    wxTheApp->SetExitOnFrameDelete(false);
    // Idle events then go just to windows that ask for them with `wxWS_EX_PROCESS_IDLE`.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  }

  // A new host for each test, so boards added by one test are not there in the next.
  void SetUp() override { sim_ = std::make_unique<SimProcess>(); }

  // The order matters: the report needs both the window's log and the running host, and the window
  // has to be gone before the host it talks to is stopped.
  void TearDown() override {
    if (HasFailure() && frame_) {
      std::string events;
      sim_->run("list", &events);
      fprintf(stderr, "--- verbose log\n%s\n--- boards\n%s",
              frame_log_text(frame_).utf8_str().data(), events.c_str());
    }
    if (frame_) {
      // The forced close cannot be vetoed. wxWidgets deletes a top-level window later, from the
      // event loop, hence the pumping until the list is empty.
      frame_->Close(true);
      pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
    }
    sim_.reset();
  }

  // The window takes its file from the stored settings, so both keys are written before it is
  // constructed. `dir` must end with a separator, as the callers' paths do.
  MyFrame* open_frame(const std::string& dir, const std::string& file) {
    wxConfigBase::Get()->Write("dir", wxString::FromUTF8(dir.c_str()));
    wxConfigBase::Get()->Write("file", wxString::FromUTF8(file.c_str()));
    LoaderServices services;
    services.hid_host = zobrin::make_sim_hid_host(sim_->socket_path());
    frame_ = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                         zobrin::kMainWindowStyle, std::move(services));
    frame_->Show();
    return frame_;
  }

  bool enabled(int id) { return frame_->GetMenuBar()->IsEnabled(id); }
  bool tool_enabled(int id) { return frame_->GetToolBar()->GetToolEnabled(id); }

  // The event is handled before this returns, so a test can check the engine's state right after
  // it. It goes straight to the window and does not ask whether the menu item is enabled.
  void command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
  }

  // Like the other waits, it pumps events until the condition holds and returns false on a
  // timeout.
  bool wait_online(int timeout_ms = 5000) {
    return pump_until([this] { return frame_->engine().device != nullptr; }, timeout_ms);
  }
  // Returns true at once if no operation has started yet, so it tells of an operation's end just
  // when one is known to be running.
  bool wait_idle(int timeout_ms = 30000) {
    return pump_until([this] { return frame_->engine().state == zobrin::STATE_IDLE; }, timeout_ms);
  }
  bool wait_picture(int number, int timeout_ms = 5000) {
    return pump_until([&] { return frame_->status_picture_number() == number; }, timeout_ms);
  }

  std::unique_ptr<SimProcess> sim_;
  MyFrame* frame_ = nullptr;
};

TEST_F(ProgrammingTest, ProgramsAnAvrBoardByHandWithItsEepromData) {
  const std::string dir = kFixtures + "/demo/";
  ASSERT_EQ(sim_->run("add b20 0x1B --state bootloader"), 0);
  open_frame(dir, "blink.hex");
  ASSERT_TRUE(wait_online());
  EXPECT_TRUE(wait_picture(20));  // Zobrin 2.0, online
  EXPECT_TRUE(enabled(ID_PROGRAM) && tool_enabled(ID_PROGRAM));
  EXPECT_TRUE(enabled(ID_REBOOT) && tool_enabled(ID_REBOOT));
  EXPECT_TRUE(enabled(ID_AUTO));
  std::uint32_t online_before = frame_->engine().online_count;

  command(ID_PROGRAM);
  EXPECT_NE(frame_->engine().state, zobrin::STATE_IDLE);
  EXPECT_FALSE(enabled(ID_OPEN) || enabled(ID_PROGRAM) || enabled(ID_REBOOT) || enabled(ID_AUTO));
  EXPECT_TRUE(frame_->progress_window()->IsShown());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 22);  // download complete
  EXPECT_FALSE(frame_->progress_window()->IsShown());
  // The EEPROM writer's reboot and return do not count as arrivals.
  EXPECT_EQ(frame_->engine().online_count, online_before);
  ASSERT_NE(frame_->engine().device, nullptr);  // manual mode: the board stays in its bootloader
  EXPECT_TRUE(enabled(ID_PROGRAM) && enabled(ID_REBOOT) && enabled(ID_OPEN));

  std::string out;
  EXPECT_EQ(sim_->run("verify b20 " + dir + "blink.hex", &out), 0) << out;
  // The board's EEPROM holds the ELF file's EEPROM data.
  auto elf_bytes = read_bytes(dir + "blink.elf");
  zobrin::ElfFile elf;
  ASSERT_TRUE(zobrin::elf_parse(elf_bytes, elf).ok());
  const zobrin::ElfSection* eeprom = zobrin::elf_find_section(elf, ".eeprom");
  ASSERT_NE(eeprom, nullptr);
  ASSERT_FALSE(eeprom->data.empty());
  const std::string dump = std::string(getenv("TMPDIR")) + "/b20.eeprom";
  ASSERT_EQ(sim_->run("dump-eeprom b20 " + dump), 0);
  auto eeprom_now = read_bytes(dump);
  ASSERT_GE(eeprom_now.size(), eeprom->data.size());
  EXPECT_TRUE(std::equal(eeprom->data.begin(), eeprom->data.end(), eeprom_now.begin()));

  // The result picture gives way to the online picture; then "Reboot" lets the program run.
  EXPECT_TRUE(wait_picture(20, 3000));
  command(ID_REBOOT);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 24);  // reboot OK, drawn as the board that left
  EXPECT_EQ(frame_->engine().device, nullptr);
  EXPECT_EQ(sim_->run("wait b20 running --timeout 5"), 0);
  EXPECT_TRUE(wait_picture(9, 3000));
  EXPECT_FALSE(enabled(ID_PROGRAM) || enabled(ID_REBOOT));
}

TEST_F(ProgrammingTest, ABoardIsFoundByItsArrivalWithTheWatchTickStopped) {
  open_frame(kFixtures + "/demo/", "blink_zobrin32.hex");
  // With the timer stopped, arrival events are the one way left to find the board, so the test
  // means nothing without them.
  ASSERT_TRUE(frame_->engine().device_events) << frame_log_text(frame_).utf8_str().data();
  frame_->watch_timer().Stop();
  // Automatic mode programs it as soon as the arrival is told; no tick ever runs.
  command(ID_AUTO);
  ASSERT_EQ(sim_->run("add b32 0x21 --state bootloader"), 0);
  ASSERT_TRUE(wait_online());
  // Waiting for idle would not do here, because the engine is also idle before the operation
  // begins. A serial above 0 shows that an operation has ended and left its outcome.
  ASSERT_TRUE(pump_until([this] { return frame_->engine().outcome.serial > 0; }, 30000));
  EXPECT_EQ(frame_->engine().outcome.kind, zobrin::OutcomeKind::programmed)
      << frame_->engine().outcome.reason;
  std::string out;
  EXPECT_EQ(sim_->run("verify b32 " + kFixtures + "/demo/blink_zobrin32.hex", &out), 0) << out;
}

TEST_F(ProgrammingTest, ProgramsAnArmBoardInAutomaticMode) {
  const std::string dir = kFixtures + "/firmware/arm/";
  open_frame(dir, "mk66fx1m0.hex");
  ASSERT_TRUE(zobrin::test::pump_until([this] { return enabled(ID_AUTO); }, 2000));
  // Switched on before the board is added, so that the arrival itself starts the operation.
  command(ID_AUTO);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_AUTO));
  // A board that arrives is programmed and rebooted without being asked.
  ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state bootloader"), 0);
  ASSERT_EQ(sim_->run("set b36 erase_ms=100 block_ms=0"), 0);
  ASSERT_TRUE(wait_online());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(frame_->status_picture_number(), 44);  // Zobrin 3.6, reboot OK
  EXPECT_TRUE(frame_->engine().auto_mode);
  std::string out;
  EXPECT_EQ(sim_->run("verify b36 " + dir + "mk66fx1m0.hex", &out), 0) << out;
  EXPECT_EQ(sim_->run("wait b36 running --timeout 5"), 0);
  EXPECT_TRUE(wait_picture(9, 3000));
  EXPECT_TRUE(enabled(ID_AUTO) && enabled(ID_OPEN));
  EXPECT_FALSE(enabled(ID_PROGRAM));
}

TEST_F(ProgrammingTest, ADroppedFileIsRefusedWhileAnOperationRuns) {
  const std::string dir = kFixtures + "/firmware/arm/";
  ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state bootloader"), 0);
  // The delay per block keeps the operation running long enough for the drop to fall inside it.
  ASSERT_EQ(sim_->run("set b36 erase_ms=0 block_ms=2"), 0);
  open_frame(dir, "mk66fx1m0.hex");
  ASSERT_TRUE(wait_online());
  command(ID_PROGRAM);
  // The refusal below proves something just while an operation is running.
  ASSERT_NE(frame_->engine().state, zobrin::STATE_IDLE);
  wxArrayString names;
  names.Add(wxString::FromUTF8((kFixtures + "/firmware/arm/mk20dx256.hex").c_str()));
  EXPECT_FALSE(frame_->DropFiles(names));
  EXPECT_EQ(frame_->current_file(), "mk66fx1m0.hex");
  ASSERT_TRUE(wait_idle());
  std::string out;
  EXPECT_EQ(sim_->run("verify b36 " + dir + "mk66fx1m0.hex", &out), 0) << out;
  // The stored name must not change either, or the next start would open the refused file.
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk66fx1m0.hex");
}

// "Open HEX File" opened while idle: an automatic-mode operation that starts underneath it
// keeps the file it started with; a file chosen after it ended is taken.
TEST_F(ProgrammingTest, AFileChosenInTheDialogWhileAnOperationRunsIsRefused) {
  // Seeds 1 and 2 make the two files differ by 1 in every byte, so a single block taken from b
  // would fail the check against a.
  const std::string dir = write_hex("a.hex", 200 * 1024, 1);
  write_hex("b.hex", 200 * 1024, 2);
  open_frame(dir, "a.hex");
  ASSERT_TRUE(pump_until([this] { return enabled(ID_AUTO); }, 2000));
  command(ID_AUTO);
  ASSERT_TRUE(frame_->engine().auto_mode);

  struct Case {
    bool choose_while_programming;
  } cases[] = {{true}, {false}};
  // Both rounds use the same window, still in automatic mode; the end of the loop restores the
  // starting state.
  for (const Case& c : cases) {
    // Added unplugged, so the delays are set before the window can see the board.
    ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state unplugged"), 0);
    ASSERT_EQ(sim_->run("set b36 erase_ms=50 block_ms=5"), 0);
    bool plugged = false, path_set = false, chosen_mid_operation = false;
    // The count goes on from round to round, so a new arrival is recognised by comparing with this
    // value.
    const std::uint32_t arrivals = frame_->engine().online_count;
    const wxString b = wxString::FromUTF8((dir + "b.hex").c_str());
    // Called repeatedly while the dialog is open, so it works in steps, and the flags above
    // remember which are done: plug in the board, set the path at the right moment, then press OK.
    ModalUser user([&](wxDialog& dialog, long ms) {
      auto* files = wxDynamicCast(&dialog, wxFileDialog);
      if (!files) return;
      if (!plugged) {
        plugged = true;  // the board arrives while the user looks for a file
        sim_->run("set b36 state=bootloader");
        return;
      }
      const zobrin::EngineContext& engine = frame_->engine();
      const bool programming = engine.state != zobrin::STATE_IDLE && engine.progress_value > 20;
      // Idle with no device is also how things stand before the board arrives; the higher count
      // tells the end of the operation from its beginning.
      const bool done = engine.online_count > arrivals && engine.state == zobrin::STATE_IDLE &&
                        engine.device == nullptr;
      if (!path_set && (c.choose_while_programming ? programming : done)) {
        // The dialog may take the path over later, so OK waits for a later call in which `GetPath`
        // returns it.
        files->SetPath(b);
        path_set = true;
        chosen_mid_operation = programming;
      } else if (path_set && files->GetPath() == b) {
        dialog.EndModal(wxID_OK);
      } else if (ms > 20000) {
        // Ends the modal loop when the awaited moment never comes; the test then fails at the
        // checks below and does not hang.
        dialog.EndModal(wxID_CANCEL);
      }
    });
    // Does not return until the dialog has ended, so the board's arrival and the programming
    // happen inside this call.
    command(ID_OPEN);
    ASSERT_EQ(user.dialogs, 1);
    ASSERT_TRUE(path_set);
    // Makes sure the round met the situation it is meant for.
    ASSERT_EQ(chosen_mid_operation, c.choose_while_programming);
    const wxString log = frame_log_text(frame_);
    if (c.choose_while_programming) {
      EXPECT_EQ(frame_->current_file(), "a.hex");
      EXPECT_EQ(wxConfigBase::Get()->Read("file"), "a.hex");
      EXPECT_NE(log.Find("Open File refused, operation in progress (state 1), file not changed"),
                wxNOT_FOUND);
      ASSERT_TRUE(wait_idle());
      std::string out;
      EXPECT_EQ(sim_->run("verify b36 " + dir + "a.hex", &out), 0) << out;  // all of it, none of b
    } else {
      EXPECT_EQ(frame_->current_file(), "b.hex");
      EXPECT_EQ(wxConfigBase::Get()->Read("file"), "b.hex");
      EXPECT_TRUE(frame_->file_readable());
    }
    // The next round adds a board of the same name and expects a.hex to be loaded again.
    ASSERT_EQ(sim_->run("remove b36"), 0);
    ASSERT_TRUE(frame_->load_file(wxString::FromUTF8(dir.c_str()), "a.hex"));
    // Past the guard against a board that returns at once after its reboot.
    zobrin::test::pump_events(1200);
  }
}

// A box that the device watch opens (automatic mode, a file past the board's capacity) leaves
// the watch and the file check running: the board leaving is seen while it is open, and OK
// then refuses as it does from the Program command.
TEST_F(ProgrammingTest, TheWatchKeepsRunningWhileABoxItOpenedIsUp) {
  const std::string dir = std::string(getenv("TMPDIR")) + "/big/";
  std::filesystem::create_directories(dir);
  // The first record sets the upper address to 1, so the single data byte lies at 0x10000, beyond
  // what the board below can hold.
  std::ofstream(dir + "big.hex") << ":020000040001F9\n:0100000000FF\n:00000001FF\n";
  open_frame(dir, "big.hex");
  ASSERT_TRUE(pump_until([this] { return enabled(ID_AUTO); }, 2000));
  command(ID_AUTO);

  bool gone_while_open = false, reloaded_while_open = false;
  // Serves as the saved load count and as the mark that the first step is done: 0 means not yet.
  // The file has been loaded by the time the box opens, so the saved count is above 0.
  std::uint32_t loads = 0;
  std::string caption;
  ModalUser user([&](wxDialog& box, long ms) {
    caption = box.GetTitle().utf8_string();
    if (ms < 50) return;
    if (loads == 0) {
      loads = frame_->engine().file.loads;
      sim_->run("set b1 state=unplugged");
      // The build writes a file that fits.
      std::ofstream(dir + "big.hex") << ":0100000000FF\n:00000001FF\n";
      // Moves the time 3 seconds ahead, so that the file check sees a change even if both writes
      // would get nearly the same time stamp.
      std::filesystem::last_write_time(
          dir + "big.hex", std::filesystem::file_time_type::clock::now() + std::chrono::seconds(3));
      return;
    }
    gone_while_open = frame_->engine().device == nullptr;
    reloaded_while_open = frame_->engine().file.loads != loads;
    // OK waits until both changes were seen with the box still open, or 5 seconds at most; the
    // flags are checked afterwards.
    if ((gone_while_open && reloaded_while_open) || ms > 5000) box.EndModal(wxID_OK);
  });
  ASSERT_EQ(sim_->run("add b1 0x1A --state bootloader"), 0);
  ASSERT_TRUE(pump_until([&] { return user.dialogs > 0 && loads != 0; }, 5000));
  ASSERT_TRUE(pump_until(
      [&] {
        return frame_->engine().device == nullptr && frame_->engine().state == zobrin::STATE_IDLE;
      },
      8000));
  // Leaves time for an operation wrongly started by OK to show itself before the checks.
  zobrin::test::pump_events(300);
  EXPECT_EQ(caption, "File Too Large");
  EXPECT_TRUE(gone_while_open);
  EXPECT_TRUE(reloaded_while_open);
  EXPECT_EQ(frame_->engine().state, zobrin::STATE_IDLE);
  EXPECT_TRUE(frame_->engine().auto_mode);  // no failed operation turned it off
  EXPECT_NE(
      frame_log_text(frame_).Find("attempt to start program operation, device is not online!"),
      wxNOT_FOUND);
  std::string events;
  // The host's own record of the board shows that no block was written to it.
  sim_->run("events b1", &events);
  EXPECT_EQ(events.find(" block"), std::string::npos) << events;
}

// A program started with its output in a file; its exit status once it has ended.
class Started {
 public:
  explicit Started(const std::string& command)
      : out_(std::string(getenv("TMPDIR")) + "/started.out") {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command + " >'" + out_ + "' 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the end; -1 when it was killed.
  int status() {
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string output() const {
    std::ifstream in(out_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

int blocks_written(SimProcess& sim, const std::string& board) {
  std::string events;
  sim.run("events " + board, &events);
  int n = 0;
  for (std::size_t at = 0; (at = events.find(" block ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Ctrl+Q, pressed in the main window while a board is being programmed, does nothing. Quit and
// the close box stop the operation with the window: the board gets no further block, the
// outcome says it was not programmed, and zobrin_reboot waiting for it does not report success.
TEST_F(ProgrammingTest, QuitDuringProgrammingStopsItWithTheWindow) {
  const std::string dir = write_hex("q.hex", 200 * 1024, 3);
  for (const char* how : {"ctrl+q", "quit", "close box"}) {
    SCOPED_TRACE(how);
    const std::string how_s = how;
    sim_->run("remove b36");  // each case its own fresh board
    ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0110 --state bootloader"), 0);
    ASSERT_EQ(sim_->run("set b36 erase_ms=50 block_ms=5"), 0);
    open_frame(dir, "q.hex");
    ASSERT_TRUE(wait_online());
    std::unique_ptr<Started> reboot;
    if (how_s == "ctrl+q") {
      command(ID_PROGRAM);
    } else {
      // zobrin_reboot switches automatic mode on, which programs the waiting board.
      reboot = std::make_unique<Started>(ZOBRIN_BIN_DIR "/zobrin_reboot");
    }
    ASSERT_TRUE(pump_until([this] { return frame_->engine().progress_value > 20; }, 10000));
    if (how_s == "ctrl+q") {
      frame_->Raise();
      frame_->SetFocus();
      wxUIActionSimulator keys;
      keys.Char('q', wxMOD_CONTROL);
      ASSERT_TRUE(wait_idle());
      EXPECT_FALSE(wxTopLevelWindows.IsEmpty());
      std::string out;
      EXPECT_EQ(sim_->run("verify b36 " + dir + "q.hex", &out), 0) << out;
      frame_->Close(true);
    } else {
      if (how_s == "quit")
        command(ID_QUIT);
      else
        frame_->Close();
      const zobrin::EngineContext& engine = frame_->engine();  // the frame goes at the next idle
      EXPECT_EQ(engine.state, zobrin::STATE_IDLE);
      EXPECT_EQ(engine.device, nullptr);
      EXPECT_EQ(engine.outcome.kind, zobrin::OutcomeKind::failed);
      EXPECT_NE(engine.outcome.reason.find("the loader was closed during programming"),
                std::string::npos)
          << engine.outcome.reason;
      const int written = blocks_written(*sim_, "b36");
      ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
      frame_ = nullptr;
      // Nothing more reaches the board once the window has gone.
      EXPECT_EQ(blocks_written(*sim_, "b36"), written);
      EXPECT_LT(written, 200);
      std::string out;
      EXPECT_NE(sim_->run("verify b36 " + dir + "q.hex", &out), 0) << out;
      EXPECT_NE(reboot->status(), 0);
      EXPECT_EQ(reboot->output().find("is programmed into the board"), std::string::npos)
          << reboot->output();
    }
    if (frame_) pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
    frame_ = nullptr;
  }
}

// While the board's bootloader is being replaced, Quit waits, saying so; the window then goes
// as soon as the new bootloader is back, before any block of the file is written.
TEST_F(ProgrammingTest, QuitDuringABootloaderUpdateWaitsForItsEnd) {
  const std::string dir = write_hex("u.hex", 20 * 1024, 5);
  ASSERT_EQ(sim_->run("add b36 0x22 --release 0x0102 --state bootloader"), 0);
  ASSERT_EQ(sim_->run("set b36 erase_ms=50 block_ms=5"), 0);
  open_frame(dir, "u.hex");
  ASSERT_TRUE(wait_online());
  command(ID_PROGRAM);
  ASSERT_TRUE(
      pump_until([this] { return frame_->engine().state == zobrin::STATE_UPGRADE_WRITE; }, 10000));
  command(ID_QUIT);
  zobrin::test::pump_events(20);
  ASSERT_FALSE(wxTopLevelWindows.IsEmpty());
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0),
            "Closing when the bootloader update has finished");
  EXPECT_NE(frame_log_text(frame_).Find("close requested during the bootloader update (state 5), "
                                        "closing when it has finished"),
            wxNOT_FOUND);
  ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 40000));
  frame_ = nullptr;
  std::string events;
  sim_->run("events b36", &events);
  EXPECT_NE(events.find("upgrade to 0x0103"), std::string::npos) << events;
  std::string out;
  EXPECT_NE(sim_->run("verify b36 " + dir + "u.hex", &out), 0) << out;
}

}  // namespace
