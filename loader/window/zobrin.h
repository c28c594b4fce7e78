// The window program: MyApp (start-up, instance lock, settings) and MyFrame, the main window
// that owns everything else and glues the widgets to the plain layers below it.
#pragma once
#include <wx/dnd.h>
#include <wx/snglinst.h>
#include <wx/socket.h>
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "clock.h"
#include "command_ids.h"
#include "control_protocol.h"
#include "engine.h"
#include "hid_host.h"
#include "hid_transport.h"
#include "printf_log.h"
#include "settings_wx.h"
#include "status_pictures.h"
#include "window_events.h"

class myLogWindow;
class MyFrame;
namespace zobrin {
class FramePort;
class RemoteServerWx;
class RemotePort;
}  // namespace zobrin

using zobrin::ID_AUTO;
using zobrin::ID_OPEN;
using zobrin::ID_PROGRAM;
using zobrin::ID_PROGRESS_GAUGE;
using zobrin::ID_PROGRESS_TEXT;
using zobrin::ID_REBOOT;
using zobrin::ID_REDRAW_TIMER;
using zobrin::ID_UPDATE_REBOOT;
using zobrin::ID_VERBOSE;
using zobrin::ID_WATCH_TIMER;

// "Quit" has an identifier of its own: the toolkit's stock exit identifier brings the stock
// Ctrl+Q accelerator with it on GTK, and the window has no accelerators.
inline constexpr int ID_QUIT = 10015;

inline constexpr const char* kLoaderVersionText = zobrin::kLoaderTitle;

class MyFileDropTarget : public wxFileDropTarget {
 public:
  explicit MyFileDropTarget(MyFrame* frame) : frame_(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

 private:
  MyFrame* frame_;
};

// What the window is built on; production defaults, tests substitute their own.
struct LoaderServices {
  std::unique_ptr<zobrin::HidHost> hid_host;  // null: make_hid_host()
};

class MyFrame : public wxFrame {
 public:
  MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
          const wxSize& size, long style, LoaderServices services = {});
  ~MyFrame() override;

  // Event handlers.
  void OnOpenFile(wxCommandEvent& event);
  void OnProgram(wxCommandEvent& event);
  void OnReboot(wxCommandEvent& event);
  void OnUpdateReboot(wxCommandEvent& event);
  void OnAuto(wxCommandEvent& event);
  void OnVerboseInfo(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnWatchTimer(wxTimerEvent& event);
  // A device arrived or left: the watch runs at once instead of at the next tick.
  void OnDeviceChange();
  void OnRedrawTimer(wxTimerEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnDpiChanged(wxDPIChangedEvent& event);
  void OnServerEvent(wxSocketEvent& event);
  void OnSocketEvent(wxSocketEvent& event);

  // Reloads the engine's current file and shows its status.
  void ReloadFile();
  void StartRemoteControl();
  // Files dropped on the window or its picture; true when one was taken.
  bool DropFiles(const wxArrayString& names);

  // The current firmware file as shown: directory with its trailing separator, and name.
  wxString current_dir() const;
  wxString current_file() const;

  // Progress window operations.
  void show_progress_window();
  void hide_progress_window();
  void set_progress_range(int range);
  void set_progress_value(int value);
  void set_progress_text(const wxString& text);

  // For tests.
  wxStaticBitmap* status_picture() const { return status_picture_; }
  int status_picture_number() const { return status_picture_number_; }
  wxDialog* progress_window() const { return progress_window_; }
  myLogWindow* log_window() const { return log_window_; }
  wxMenu* operation_menu() const { return operation_menu_; }
  zobrin::EngineContext& engine() { return *engine_; }
  wxTimer& watch_timer() { return watch_timer_; }
  zobrin::RemoteServerWx* remote_server() const { return remote_server_.get(); }
  wxDialog* notice(zobrin::NoticeId id) const;
  bool file_readable() const { return engine_->file.readable; }

  // Used by the window's ports (frame_ports.cpp).
  void set_status_picture(zobrin::ImageKind kind);
  zobrin::NoticeId show_notice(const std::string& title, const std::string& text);
  void close_notice(zobrin::NoticeId id);
  wxTimer& redraw_timer() { return redraw_timer_; }
  zobrin::WindowEvents& window_events() { return *window_events_; }
  // The file status text, its names in the current name's bytes, in field 0 of the status line.
  void show_file_status(const std::string& text);
  // Makes dir + file current and reloads it; readable afterwards.
  bool load_file(const wxString& dir, const wxString& file);
  zobrin::Settings& settings() { return settings_; }
  zobrin::LogSink& log_sink() { return log_sink_; }

 protected:
  // Help texts of menu items and tools never reach the status line: it shows the file status.
  void DoGiveHelp(const wxString&, bool) override {}

 private:
  void build_menu_bar();
  void build_tool_bar();
  void build_progress_window();
  // Writes a file's directory and name to the settings "dir" and "file".
  void store_file_setting(const wxString& dir, const wxString& file);
  // Quit or close while the board's bootloader is being replaced: true when the close waits
  // for the update's end.
  bool defer_close();
  // Draws value on the gauge now.
  void show_progress_value(int value);

  bool close_pending_ = false;

  LoaderServices services_;
  zobrin::WxSettings settings_;
  zobrin::PrintfLogSink log_sink_;
  std::unique_ptr<zobrin::HidHost> hid_host_;
  std::unique_ptr<zobrin::HidTransport> transport_;
  zobrin::StatusPictures pictures_;
  std::unique_ptr<zobrin::FramePort> frame_port_;
  std::unique_ptr<zobrin::WindowEvents> window_events_;  // over frame_port_
  std::unique_ptr<zobrin::EngineContext> engine_;
  std::unique_ptr<zobrin::RemotePort> remote_port_;  // over engine_
  std::unique_ptr<zobrin::RemoteServerWx> remote_server_;
  // Device arrivals and departures, from the host's thread; one brought to the event thread
  // at a time (change_queued_).
  std::unique_ptr<zobrin::HidChangeWatch> device_events_;
  std::atomic<bool> change_queued_{false};

  myLogWindow* log_window_ = nullptr;
  bool place_log_window_ = true;
  wxMenu* operation_menu_ = nullptr;
  wxStaticBitmap* status_picture_ = nullptr;
  int status_picture_number_ = zobrin::PIC_OFFLINE;
  wxDialog* progress_window_ = nullptr;
  // The gauge is drawn at most once a screen frame: a value that comes sooner waits for the
  // timer (the newest wins), and hiding the window shows it first.
  wxTimer progress_timer_;
  int progress_pending_ = -1;
  std::chrono::steady_clock::time_point progress_shown_at_{};
  wxTimer watch_timer_;
  wxTimer redraw_timer_;
  std::map<zobrin::NoticeId, wxDialog*> notices_;
  zobrin::NoticeId last_notice_id_ = 0;

  wxDECLARE_EVENT_TABLE();
};

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

 private:
  std::unique_ptr<wxSingleInstanceChecker> instance_checker_;
};

namespace zobrin {

// The main window's widgets (frame_ports.cpp): its menu bar and toolbar for the engine's
// command rules, the rest for the reading of the engine's events.
class FramePort : public CommandPort, public WindowWidgets {};
std::unique_ptr<FramePort> make_frame_port(MyFrame& frame);

// The remembered window position ("pos_x", "pos_y"), kept on a screen.
wxPoint initial_window_position(Settings& settings);

// Frame style of the main window: fixed size, no maximise box.
inline constexpr long kMainWindowStyle =
    wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;

// Start-up up to the window: instance lock (false when another instance of this user runs),
// image handlers, settings store, idle mode.
bool prepare_application(wxApp& app, std::unique_ptr<wxSingleInstanceChecker>& checker);
// Whether prepare_application found another loader of this user running: the process then ends
// with status 0, which is what a starter of the loader takes for "one runs already".
bool another_loader_was_running();

}  // namespace zobrin
