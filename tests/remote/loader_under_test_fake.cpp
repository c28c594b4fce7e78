// The control port hosted the way the main window hosts it (event table entries forwarding to
// RemoteServerWx), over a fake engine whose operations advance one block per idle event.
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>

#include "fake_remote_port.h"
#include "loader_under_test.h"
#include "remote_server_wx.h"

namespace zobrin::test {

namespace {

constexpr int STATE_PROGRAM = 1;
constexpr int blocks_per_board = 248;
constexpr int block_write_us = 1000;

// Readable means: the file exists and looks like Intel HEX.
class FilePort : public FakeRemotePort {
 public:
  bool load_file(const std::string& d, const std::string& f) override {
    dir = d;
    file = f;
    std::ifstream in(d + f);
    readable_ = in.get() == ':';
    trace.push_back("load_file " + d + "|" + f);
    return readable_;
  }
  void remember_file() override {
    settings["dir"] = dir;
    settings["file"] = file;
  }
  void start_program() override {
    state_ = STATE_PROGRAM;
    block = 0;
  }
  std::map<std::string, std::string> settings;
  int block = 0;
};

class HarnessFrame : public wxFrame {
 public:
  HarnessFrame() : wxFrame(nullptr, wxID_ANY, "remote harness"), server(*this, port) {}
  void OnServerEvent(wxSocketEvent& event) { server.OnServerEvent(event); }
  void OnSocketEvent(wxSocketEvent& event) { server.OnSocketEvent(event); }
  void OnIdle(wxIdleEvent& event) {
    // One engine step per idle event, as the loader's operations run.
    if (port.state_ == STATE_PROGRAM && !held) {
      // Writing a block keeps the event thread about as long as a board takes for it.
      std::this_thread::sleep_for(std::chrono::microseconds(block_write_us));
      ++blocks;
      if (++port.block == blocks_per_board) {
        ++boards;
        port.state_ = 0;
        port.online_ = false;
        ++port.offline_count_;
        if (cycling) {
          // The rebooted board runs its program and is sent back to its bootloader.
          port.online_ = true;
          ++port.online_count_;
          if (port.auto_ && port.readable_) port.start_program();
        }
      }
    }
    if (port.state_ != 0 && !held) event.RequestMore();
  }

  FilePort port;
  RemoteServerWx server;
  bool held = false, cycling = false;
  std::uint64_t blocks = 0, boards = 0;
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(HarnessFrame, wxFrame)
  EVT_SOCKET(REMOTE_SERVER_ID, HarnessFrame::OnServerEvent)
  EVT_SOCKET(REMOTE_SOCKET_ID, HarnessFrame::OnSocketEvent)
  EVT_IDLE(HarnessFrame::OnIdle)
wxEND_EVENT_TABLE()

class FakeLoader : public LoaderUnderTest {
 public:
  FakeLoader() : frame_(new HarnessFrame) {}
  ~FakeLoader() override {
    frame_->Destroy();
    // Let pending deletions (the frame, destroyed sockets) happen.
    run_for(20);
  }
  void start() override { frame_->server.Start(); }
  void close_window() override { frame_->server.Stop(); }
  int listening_port() override { return frame_->server.port(); }
  bool run_until(const std::function<bool()>& done, int timeout_ms) override {
    wxGUIEventLoop loop;
    wxStopWatch watch;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (done() || watch.Time() >= timeout_ms) loop.Exit();
    });
    if (done()) return true;
    timer.Start(2);
    loop.Run();
    timer.Stop();
    return done();
  }
  std::vector<std::string> log_lines() override { return frame_->port.log_lines; }
  std::uint64_t log_count() override { return frame_->port.log_count; }
  void keep_log(bool keep) override { frame_->port.keep_log = keep; }
  void plug_board() override {
    if (frame_->port.online_) return;
    frame_->port.online_ = true;
    ++frame_->port.online_count_;
  }
  void hold_operation() override {
    plug_board();
    frame_->held = true;
    frame_->port.start_program();
  }
  void release_operation() override {
    frame_->held = false;
    wxWakeUpIdle();
  }
  void keep_programming(const std::string& dir, const std::string& file) override {
    FilePort& p = frame_->port;
    p.load_file(dir, file);
    p.auto_ = true;
    frame_->cycling = true;
    plug_board();
    if (p.state_ == 0 && p.readable_) p.start_program();
    wxWakeUpIdle();
  }
  std::uint64_t blocks_written() override { return frame_->blocks; }
  std::uint64_t boards_programmed() override { return frame_->boards; }
  std::string setting(const std::string& key) override {
    auto found = frame_->port.settings.find(key);
    return found == frame_->port.settings.end() ? "" : found->second;
  }
  std::size_t open_connections() override { return frame_->server.connection_count(); }

 private:
  HarnessFrame* frame_;
};

}  // namespace

std::unique_ptr<LoaderUnderTest> make_loader_under_test() { return std::make_unique<FakeLoader>(); }

}  // namespace zobrin::test
