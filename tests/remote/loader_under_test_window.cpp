// The loader's real main window, with its boards on the virtual board host (a zobrin_sim
// process of its own per loader). Its one board is "b", a Zobrin++ 1.0 in its bootloader.
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "client.h"
#include "frame_log.h"
#include "loader_under_test.h"
#include "remote_server_wx.h"
#include "sim_process.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace zobrin::test {

namespace {

constexpr const char* kBoard = "b";
constexpr const char* kBoardModel = "0x1A";  // Zobrin++ 1.0: 64512 bytes of code, EEPROM
// How long a programmed board runs its program before it is sent back to its bootloader.
constexpr int kProgramRunsMs = 1200;

// The verbose log's lines as they are logged, without the time prefix the window adds.
class LogRecorder : public wxLog {
 public:
  std::vector<std::string> lines;
  std::uint64_t count = 0;
  bool keep = true;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
    ++count;
    if (keep) lines.push_back(msg.utf8_string());
  }
};

// Puts the board back into its bootloader whenever it has rebooted into a program, and counts
// what the host saw written. The EEPROM writer comes back by itself and is left alone.
class BoardCycler {
 public:
  explicit BoardCycler(const std::string& socket) : socket_(socket) {
    thread_ = std::thread([this] { run(); });
  }
  ~BoardCycler() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<std::uint64_t> blocks{0}, programs{0};
  std::string error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = why;
  }
  void run() {
    sim::Client client;
    if (std::string why = client.connect(socket_); !why.empty()) return fail(why);
    std::uint64_t since = 0;
    std::vector<std::string> lines;
    std::string final;
    while (!stop_) {
      if (!client.request("events " + std::string(kBoard) + " " + std::to_string(since), lines,
                          final) ||
          final.rfind("ok", 0) != 0)
        return fail("events: " + final);
      bool program_started = false;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // "event SEQ MS KIND [DETAIL]"
        std::istringstream in(lines[i]);
        std::string tag, kind, detail;
        std::uint64_t seq = 0, ms = 0;
        in >> tag >> seq >> ms >> kind;
        std::getline(in >> std::ws, detail);
        since = seq;
        if (kind == "block") ++blocks;
        if (kind == "state" && detail == "running") {
          // The EEPROM writer says so in the event logged with its start.
          bool writer = i + 1 < lines.size() && lines[i + 1].find(" eeprom ") != std::string::npos;
          if (!writer) program_started = true;
        }
      }
      if (program_started) {
        ++programs;
        // Back before the loader's reboot guard ran out would look like a board whose program
        // did not start, and end automatic mode; a person takes longer to press the button.
        for (int ms = 0; ms < kProgramRunsMs && !stop_; ms += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!client.request("set " + std::string(kBoard) + " state=bootloader", lines, final) ||
            final.rfind("ok", 0) != 0)
          return fail("set: " + final);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string socket_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string error_;
  std::thread thread_;
};

class WindowLoader : public LoaderUnderTest {
 public:
  WindowLoader() {
    static std::unique_ptr<wxSingleInstanceChecker> checker;
    static bool prepared = false;
    if (!prepared) {
      prepared = zobrin::prepare_application(*wxTheApp, checker);
      EXPECT_TRUE(prepared) << "another loader of this user runs";
      wxTheApp->SetExitOnFrameDelete(false);
      wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    }
    sim_ = std::make_unique<SimProcess>();
  }
  ~WindowLoader() override {
    cycler_.reset();
    close_window();
    if (recorder_chain_) delete recorder_chain_;  // the window's log becomes the target again
    sim_.reset();
  }

  void start() override {
    // Each loader starts from an empty settings file.
    wxConfigBase::Get()->DeleteAll();
    wxConfigBase::Get()->Flush();
    LoaderServices services;
    services.hid_host = zobrin::make_sim_hid_host(sim_->socket_path());
    frame_ = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                         zobrin::kMainWindowStyle, std::move(services));
    // What the window logged while it was built, then every line as it comes.
    recorder_ = new LogRecorder;
    std::istringstream logged(std::string(frame_log_text(frame_).utf8_string()));
    for (std::string line; std::getline(logged, line);) {
      recorder_->lines.push_back(line.size() > 14 ? line.substr(14) : "");  // "HH:MM:SS.mmm: "
      ++recorder_->count;
    }
    recorder_chain_ = new wxLogChain(recorder_);
    frame_->Show();
  }

  void close_window() override {
    if (!frame_) return;
    frame_->Close(true);
    pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 5000);
    frame_ = nullptr;
  }

  int listening_port() override {
    return frame_ && frame_->remote_server() ? frame_->remote_server()->port() : 0;
  }

  bool run_until(const std::function<bool()>& done, int timeout_ms) override {
    pump_until(done, timeout_ms);
    return done();
  }

  std::vector<std::string> log_lines() override {
    return recorder_ ? recorder_->lines : std::vector<std::string>{};
  }
  std::uint64_t log_count() override { return recorder_ ? recorder_->count : 0; }
  // Off, the lines are counted but neither kept here nor shown in the window's log, which
  // keeps every line for as long as the window lives.
  void keep_log(bool keep) override {
    if (recorder_) recorder_->keep = keep;
    if (recorder_chain_) recorder_chain_->PassMessages(keep);
  }

  void plug_board() override {
    if (!board_added_) {
      sim("add " + std::string(kBoard) + " " + kBoardModel + " --state bootloader");
      board_added_ = true;
    }
    EXPECT_TRUE(run_until([this] { return frame_->engine().device != nullptr; }, 5000))
        << "the loader did not find the board";
  }

  // The loader waits for the EEPROM writer, which is kept from returning.
  void hold_operation() override {
    plug_board();
    sim("set " + std::string(kBoard) + " eeprom_ms=600000");
    wxCommandEvent program(wxEVT_MENU, ID_PROGRAM);
    program.SetEventObject(frame_);
    frame_->ProcessWindowEvent(program);
    EXPECT_TRUE(
        run_until([this] { return frame_->engine().state == zobrin::STATE_EEPROM_WAIT; }, 5000))
        << "no operation waiting for the board";
  }
  void release_operation() override {
    sim("set " + std::string(kBoard) + " eeprom_ms=50 state=bootloader");
  }

  void keep_programming(const std::string& dir, const std::string& file) override {
    frame_->load_file(wxString(dir.c_str(), wxConvLibc), wxString(file.c_str(), wxConvLibc));
    EXPECT_TRUE(frame_->file_readable()) << dir << file;
    if (!frame_->engine().auto_mode) {
      wxCommandEvent automatic(wxEVT_MENU, ID_AUTO);
      automatic.SetEventObject(frame_);
      frame_->ProcessWindowEvent(automatic);
    }
    EXPECT_TRUE(frame_->engine().auto_mode);
    plug_board();
    cycler_ = std::make_unique<BoardCycler>(sim_->socket_path());
  }
  std::uint64_t blocks_written() override { return cycler_ ? cycler_->blocks.load() : 0; }
  std::uint64_t boards_programmed() override {
    if (!cycler_) return 0;
    EXPECT_EQ(cycler_->error(), "");
    return cycler_->programs.load();
  }

  std::string setting(const std::string& key) override {
    return wxConfigBase::Get()->Read(wxString::FromUTF8(key.c_str()), "").utf8_string();
  }
  std::size_t open_connections() override {
    return frame_ && frame_->remote_server() ? frame_->remote_server()->connection_count() : 0;
  }

 private:
  void sim(const std::string& args) {
    std::string out;
    EXPECT_EQ(sim_->run(args, &out), 0) << "zobrin_sim " << args << ": " << out;
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<BoardCycler> cycler_;
  MyFrame* frame_ = nullptr;
  LogRecorder* recorder_ = nullptr;  // owned by the chain
  wxLogChain* recorder_chain_ = nullptr;
  bool board_added_ = false;
};

}  // namespace

std::unique_ptr<LoaderUnderTest> make_loader_under_test() {
  return std::make_unique<WindowLoader>();
}

}  // namespace zobrin::test
