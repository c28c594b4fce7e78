/*
 * Starts the loader and runs its main window, which turns menu, timer, socket, drop and device
 * events into calls on one engine. Start-up takes the single-instance lock and installs the
 * settings store before the frame is built, because the window position and the last file are read
 * from that store. The frame then builds the engine and its ports, and only after that starts the
 * watch timer, the device watch and remote control, whose handlers need them. Idle events advance
 * a running operation one step at a time. A close stops all this in OnClose, but waits while a
 * bootloader is being replaced; the destructor saves the window position.
 */
#include "zobrin.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "desktop.h"
#include "engine_remote_port.h"
#include "file_tracking.h"
#include "instance_lock.h"
#include "local_text.h"
#include "log_window.h"
#include "pictures_wx.h"
#include "remote_server_wx.h"
#include "sim_client.h"
#include "sim_environment.h"
#include "toolkit_look.h"
#include "window_position.h"

// A click on a tool arrives as a menu event with the tool's ID, so each EVT_MENU entry serves the
// menu item and the tool of that ID alike.
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_SOCKET(zobrin::REMOTE_SOCKET_ID, MyFrame::OnSocketEvent)
  EVT_SOCKET(zobrin::REMOTE_SERVER_ID, MyFrame::OnServerEvent)
  EVT_MENU(ID_OPEN, MyFrame::OnOpenFile)
  EVT_MENU(ID_PROGRAM, MyFrame::OnProgram)
  EVT_MENU(ID_REBOOT, MyFrame::OnReboot)
  EVT_MENU(ID_UPDATE_REBOOT, MyFrame::OnUpdateReboot)
  EVT_MENU(ID_AUTO, MyFrame::OnAuto)
  EVT_MENU(ID_VERBOSE, MyFrame::OnVerboseInfo)
  EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
  EVT_MENU(ID_QUIT, MyFrame::OnQuit)
  EVT_TIMER(ID_WATCH_TIMER, MyFrame::OnWatchTimer)
  EVT_TIMER(ID_REDRAW_TIMER, MyFrame::OnRedrawTimer)
  EVT_IDLE(MyFrame::OnIdle)
  EVT_CLOSE(MyFrame::OnClose)
  EVT_DPI_CHANGED(MyFrame::OnDpiChanged)
wxEND_EVENT_TABLE()

namespace {

// The log names files in the local multibyte encoding; a name that has no form there is empty.
std::string local_bytes(const wxString& text) { return zobrin::to_local(text).value_or(""); }

// A name from the toolkit, each part in the local encoding; a part that has no form there keeps
// its UTF-8 text, to be shown and stored but never opened.
zobrin::FileName file_name(const wxString& dir, const wxString& file) {
  zobrin::FileName name;
  auto take = [](const wxString& text, std::string& bytes, zobrin::NameForm& form) {
    if (std::optional<std::string> local = zobrin::to_local(text)) {
      bytes = *local;
      form = zobrin::NameForm::local;
    } else {
      bytes = text.utf8_string();
      form = zobrin::NameForm::text_only;
    }
  };
  take(dir, name.dir, name.dir_form);
  take(file, name.file, name.file_form);
  return name;
}

// Undoes the conversion made by file_name. The form must be the one stored with these bytes: UTF-8
// text decoded as local bytes, or the reverse, would show a garbled name wherever the local
// encoding is not UTF-8.
wxString shown_name(const std::string& bytes, zobrin::NameForm form) {
  return form == zobrin::NameForm::text_only ? wxString::FromUTF8(bytes.data(), bytes.size())
                                             : zobrin::shown_text(bytes);
}

}  // namespace

bool MyFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) {
  return frame_->DropFiles(names);
}

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style, LoaderServices services)
    : wxFrame(parent, id, title, pos, size, style, "frame"),
      services_(std::move(services)),
      pictures_(log_sink_) {
  // The log window makes itself the active target on construction and keeps the previous one,
  // unused, to restore when it goes.
  log_window_ = new myLogWindow(this);
  printf_log("%s, begin program", kLoaderVersionText);
  // The store was installed before this log existed, so its notes are fetched now, and fetching
  // empties the list. Passing them through "%s" keeps a percent sign in a path from being read as
  // a format.
  for (const std::string& line : zobrin::take_settings_notes()) printf_log("%s", line.c_str());

  build_menu_bar();
  build_tool_bar();
  // The window cannot be resized, so no size grip takes the name's room; cut in the middle, a long
  // name keeps its ending (".ino.hex"), and its tip shows it whole.
  CreateStatusBar(1, wxSTB_ELLIPSIZE_MIDDLE | wxSTB_SHOW_TIPS | wxFULL_REPAINT_ON_RESIZE, 0,
                  "status_line");

  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  status_picture_ = new wxStaticBitmap(panel, wxID_ANY, zobrin::picture_bundle(zobrin::PIC_OFFLINE),
                                       wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
  auto* panel_sizer = new wxBoxSizer(wxVERTICAL);
  panel_sizer->Add(status_picture_, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0);
  panel->SetSizer(panel_sizer);
  panel_sizer->Fit(panel);
  auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
  frame_sizer->Add(panel, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 0);
  SetSizer(frame_sizer);
  // The window's size follows from the picture: the panel was fitted to the bitmap, and the frame
  // is now fitted to the panel. OnDpiChanged repeats this last fit.
  frame_sizer->Fit(this);
  SetIcons(zobrin::app_icon_bundle());

  // Noted before the next line moves the host out of services_. Only a host made here gets the
  // check for a silent simulator further down.
  const bool own_hid_host = !services_.hid_host;
  hid_host_ = services_.hid_host ? std::move(services_.hid_host) : zobrin::make_hid_host();
  // The order matters from here to remote_port_: each object is built on references to earlier
  // ones, the events on the frame port, the transport on the HID host, the engine on the events
  // and the transport, and the remote port on the engine.
  frame_port_ = zobrin::make_frame_port(*this);
  window_events_ = std::make_unique<zobrin::WindowEvents>(*frame_port_);
  transport_ =
      std::make_unique<zobrin::HidTransport>(*hid_host_, zobrin::system_clock(), log_sink_);
  engine_ =
      std::make_unique<zobrin::EngineContext>(*window_events_, *window_events_, *transport_,
                                              settings_, zobrin::CurrentFile(), frame_port_.get());
  remote_port_ = std::make_unique<zobrin::EngineRemotePort>(*engine_);

  watch_timer_.SetOwner(this, ID_WATCH_TIMER);
  // MyApp::OnInit limits idle events to windows that carry this flag. Without it OnIdle would not
  // run, and neither an operation nor a postponed close would move on.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
  SetDropTarget(new MyFileDropTarget(this));
  // The picture is a window of its own that covers part of the frame, so it needs its own target.
  // SetDropTarget takes ownership, which is why one object cannot serve both.
  status_picture_->SetDropTarget(new MyFileDropTarget(this));
  redraw_timer_.SetOwner(this, ID_REDRAW_TIMER);

  build_progress_window();
  // Draws the last value that set_progress_value held back. A tick that finds -1 has nothing to
  // do, because a later value was already drawn directly.
  progress_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (progress_pending_ >= 0) show_progress_value(progress_pending_);
  });
  progress_window_->Show();
  progress_window_->Hide();

  // The settings hold UTF-8 text, and file_name turns it into the form the engine opens. With
  // nothing stored yet both parts are empty.
  engine_->file.name = file_name(wxString::FromUTF8(settings_.read_string("dir", "").c_str()),
                                 wxString::FromUTF8(settings_.read_string("file", "").c_str()));
  ReloadFile();
  if (own_hid_host) {
    const std::string silent = zobrin::silent_sim_host_message();
    if (!silent.empty()) {
      printf_log("%s", silent.c_str());
      SetStatusText("ZOBRIN_SIM: the host at " +
                        wxString::FromUTF8(zobrin::sim_socket_from_environment().value_or("")) +
                        " does not answer",
                    0);
    }
  }
  watch_timer_.Start(zobrin::kWatchTickMs, wxTIMER_CONTINUOUS);
  device_events_ = zobrin::engine_watch_devices(*engine_, [this] {
    // The watch calls from its own thread, so the work is only queued for the window's thread
    // here. The flag folds a burst into one call: of five changes that come before the event loop
    // runs, the first finds it false and queues OnDeviceChange, and the other four find it true
    // and queue nothing.
    if (!change_queued_.exchange(true)) CallAfter(&MyFrame::OnDeviceChange);
  });
  StartRemoteControl();
  printf_log("initialized, showing main window");
}

MyFrame::~MyFrame() {
  device_events_.reset();  // its thread calls into this frame
  // The position is read while the window still exists; initial_window_position reads it back at
  // the next start.
  wxPoint pos = GetScreenPosition();
  settings_.write_int("pos_x", pos.x);
  settings_.write_int("pos_y", pos.y);
  settings_.flush();
  // After an ordinary close OnClose has already emptied this pointer and the reset does nothing;
  // it matters when the frame is deleted without a close event.
  remote_server_.reset();
}

void MyFrame::build_menu_bar() {
  auto* file_menu = new wxMenu;
  auto* open = new wxMenuItem(file_menu, ID_OPEN, "Open HEX File", "Choose HEX File");
  open->SetBitmap(zobrin::picture_bundle(zobrin::PIC_MENU_OPEN));
  file_menu->Append(open);
  file_menu->AppendSeparator();
  file_menu->Append(ID_QUIT, "Quit", "Quit This Program");

  operation_menu_ = new wxMenu;
  auto* program = new wxMenuItem(operation_menu_, ID_PROGRAM, "Program", "Program HEX File");
  program->SetBitmap(zobrin::picture_bundle(zobrin::PIC_MENU_PROGRAM));
  operation_menu_->Append(program);
  auto* reboot = new wxMenuItem(operation_menu_, ID_REBOOT, "Reboot", "Reboot The Processor");
  reboot->SetBitmap(zobrin::picture_bundle(zobrin::PIC_MENU_REBOOT));
  operation_menu_->Append(reboot);
  operation_menu_->AppendSeparator();
  operation_menu_->AppendCheckItem(ID_AUTO, "Automatic Mode", "Set Automatic Mode");

  auto* help_menu = new wxMenu;
  auto* verbose =
      new wxMenuItem(help_menu, ID_VERBOSE, "Verbose Info", "Verbose Debug Information");
  verbose->SetBitmap(zobrin::picture_bundle(zobrin::PIC_MENU_VERBOSE));
  help_menu->Append(verbose);
  help_menu->Append(wxID_ABOUT, "About", "About This Program");

  auto* bar = new wxMenuBar;
  bar->Append(file_menu, "File");
  bar->Append(operation_menu_, "Operation");
  bar->Append(help_menu, "Help");
  SetMenuBar(bar);
  // The bar finds an item by its ID through its menus, so this has to follow the appends. The same
  // three commands start disabled on the tool bar.
  bar->Enable(ID_PROGRAM, false);
  bar->Enable(ID_REBOOT, false);
  bar->Enable(ID_AUTO, false);
}

void MyFrame::build_tool_bar() {
  wxToolBar* tools = CreateToolBar(wxTB_HORIZONTAL | wxNO_BORDER, wxID_ANY, "toolbar");
  // The tools take their size from their pictures at the window's scale.
  tools->SetMargins(FromDIP(2), FromDIP(2));
  tools->AddTool(ID_OPEN, wxEmptyString, zobrin::picture_bundle(zobrin::PIC_TOOL_OPEN),
                 wxNullBitmap, wxITEM_NORMAL, "Open HEX File", wxEmptyString);
  tools->AddTool(ID_PROGRAM, wxEmptyString, zobrin::picture_bundle(zobrin::PIC_TOOL_PROGRAM),
                 wxNullBitmap, wxITEM_NORMAL, "Program", wxEmptyString);
  tools->AddTool(ID_REBOOT, wxEmptyString, zobrin::picture_bundle(zobrin::PIC_TOOL_REBOOT),
                 wxNullBitmap, wxITEM_NORMAL, "Reboot", wxEmptyString);
  tools->AddSeparator();
  tools->AddTool(ID_AUTO, wxEmptyString, zobrin::picture_bundle(zobrin::PIC_TOOL_AUTO_OFF),
                 wxNullBitmap, wxITEM_NORMAL, "Automatic Mode", wxEmptyString);
  tools->Realize();
  tools->EnableTool(ID_PROGRAM, false);
  tools->EnableTool(ID_REBOOT, false);
  tools->EnableTool(ID_AUTO, false);
}

// The dialog is made once and then only shown and hidden. Its label and gauge are found again by
// their IDs, so those must stay unique within it.
void MyFrame::build_progress_window() {
  progress_window_ = new wxDialog(this, wxID_ANY, "Programming", wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* text = new wxStaticText(progress_window_, ID_PROGRESS_TEXT, "Programing", wxDefaultPosition,
                                wxDefaultSize, 0, "staticText");
  // The range is only a starting value that set_progress_range can replace. The height of -1
  // leaves the gauge at its natural height.
  auto* gauge = new wxGauge(progress_window_, ID_PROGRESS_GAUGE, 124, wxDefaultPosition,
                            progress_window_->FromDIP(wxSize(140, -1)),
                            wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
  sizer->Add(text, 0, wxALIGN_CENTER | wxALL, progress_window_->FromDIP(5));
  sizer->Add(gauge, 0, wxALIGN_CENTER | wxALL, progress_window_->FromDIP(5));
  progress_window_->SetSizer(sizer);
  sizer->Fit(progress_window_);
}

void MyFrame::show_progress_window() {
  // On GTK the brief show at construction can leave the window flagged as shown though it is
  // not on screen, and Show() would then do nothing.
  progress_window_->Hide();
  progress_window_->CentreOnParent();
  progress_window_->Show();
  progress_window_->Raise();
}

void MyFrame::hide_progress_window() {
  // A value still held back is drawn before the timer stops, so the gauge ends on the last value
  // set even when the window is hidden within the same 16 ms.
  if (progress_pending_ >= 0) show_progress_value(progress_pending_);
  progress_timer_.Stop();
  progress_window_->Hide();
}

void MyFrame::set_progress_range(int range) {
  auto* gauge = wxDynamicCast(progress_window_->FindWindow(ID_PROGRESS_GAUGE), wxGauge);
  if (gauge && gauge->GetRange() != range) gauge->SetRange(range);
}

// One block per idle round is far more often than a screen shows: drawing the gauge for each
// cost the window several times the processor time of the rest of programming.
constexpr int kProgressFrameMs = 16;

// Draws at most about one value per frame and drops those in between. With a draw at 0 ms, value
// 10 at 5 ms is held and the timer set for 11 ms; value 12 at 9 ms replaces it without touching
// the timer; at about 16 ms 12 is drawn, and 10 never is.
void MyFrame::set_progress_value(int value) {
  const auto since = std::chrono::steady_clock::now() - progress_shown_at_;
  const auto frame = std::chrono::milliseconds(kProgressFrameMs);
  if (since >= frame) {
    show_progress_value(value);
    return;
  }
  progress_pending_ = value;
  if (!progress_timer_.IsRunning()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(frame - since);
    // The cast to milliseconds rounds down, so with 0.6 ms left the wait would be 0; it is raised
    // to the shortest delay of 1 ms.
    progress_timer_.StartOnce(std::max(1, static_cast<int>(wait.count())));
  }
}

void MyFrame::show_progress_value(int value) {
  // -1 stands for no value waiting, so values passed in must be zero or more. Clearing it here
  // also disarms a timer tick that is still to come.
  progress_pending_ = -1;
  progress_shown_at_ = std::chrono::steady_clock::now();
  if (auto* gauge = wxDynamicCast(progress_window_->FindWindow(ID_PROGRESS_GAUGE), wxGauge))
    gauge->SetValue(value);
}

void MyFrame::set_progress_text(const wxString& text) {
  if (wxWindow* label = progress_window_->FindWindow(ID_PROGRESS_TEXT)) {
    // An unchanged text skips the new layout and the resizing of the dialog, which would be wasted
    // when the same text is set again and again.
    if (label->GetLabel() == text) return;
    label->SetLabel(text);
    label->Refresh();
    progress_window_->Layout();
    progress_window_->GetSizer()->Fit(progress_window_);
  }
}

// Written as UTF-8 rather than local bytes, so a name with no local form survives to the next
// start. The caller has to flush.
void MyFrame::store_file_setting(const wxString& dir, const wxString& file) {
  settings_.write_string("dir", dir.utf8_string());
  settings_.write_string("file", file.utf8_string());
}

wxString MyFrame::current_dir() const {
  return shown_name(engine_->file.name.dir, engine_->file.name.dir_form);
}

wxString MyFrame::current_file() const {
  return shown_name(engine_->file.name.file, engine_->file.name.file_form);
}

void MyFrame::OnOpenFile(wxCommandEvent&) {
  printf_log("Open File event");
  wxFileDialog dialog(this, "Open HEX File", current_dir(), current_file(),
                      "Intel HEX (*.hex)|*.hex", wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  // The dialog's own event loop ran meanwhile: automatic mode may have started programming,
  // and the image being written must not change under it.
  if (zobrin::engine_refuse_file_change(*engine_, "Open File")) return;
  wxFileName chosen(dialog.GetPath());
  // The chosen name is remembered whether or not the engine then loads it; DropFiles, in contrast,
  // stores a name only after the engine has accepted it. For "/tmp/blink.ino.hex" the two parts
  // are "/tmp/" and "blink.ino.hex".
  store_file_setting(chosen.GetPathWithSep(), chosen.GetFullName());
  zobrin::engine_choose_file(*engine_, file_name(chosen.GetPathWithSep(), chosen.GetFullName()));
  settings_.flush();
}

// Offers the dropped files to the engine in order and stops at the first it accepts: if a.txt is
// refused and b.hex accepted, c.hex is never tried. False tells the toolkit that nothing was
// taken.
bool MyFrame::DropFiles(const wxArrayString& names) {
  if (zobrin::engine_refuse_file_change(*engine_, "drag and drop")) return false;
  // A copy, not a reference, because each try below hands the engine another name.
  const zobrin::FileName kept = engine_->file.name;
  printf_log("drag and drop event, %d files", static_cast<int>(names.size()));
  for (const wxString& name : names) {
    printf_log("  file: %s", local_bytes(name).c_str());
    wxFileName dropped(name);
    if (zobrin::engine_choose_file(*engine_,
                                   file_name(dropped.GetPathWithSep(), dropped.GetFullName()))) {
      store_file_setting(dropped.GetPathWithSep(), dropped.GetFullName());
      settings_.flush();
      return true;
    }
  }
  // No file was accepted, so the engine is given back the name it held before the drop, and the
  // stored settings still match it.
  zobrin::engine_choose_file(*engine_, kept);
  return false;
}

void MyFrame::ReloadFile() { zobrin::engine_reload_file(*engine_); }

void MyFrame::show_file_status(const std::string& text) {
  // The text is decoded in the form of the current file name, so it has to be in that same form:
  // UTF-8 for a name kept as text only, local bytes otherwise.
  SetStatusText(shown_name(text, engine_->file.name.file_form), 0);
}

// Leaves the stored settings alone, unlike a choice in the dialog or a drop, so the next start
// does not return to this file.
bool MyFrame::load_file(const wxString& dir, const wxString& file) {
  return zobrin::engine_choose_file(*engine_, file_name(dir, file));
}

void MyFrame::StartRemoteControl() {
  remote_server_ = std::make_unique<zobrin::RemoteServerWx>(*this, *remote_port_);
  remote_server_->Start();
}

void MyFrame::OnServerEvent(wxSocketEvent& event) {
  // OnClose drops the server before the frame itself is deleted, and a socket event already queued
  // can still arrive in between.
  if (remote_server_) remote_server_->OnServerEvent(event);
}

void MyFrame::OnSocketEvent(wxSocketEvent& event) {
  if (remote_server_) remote_server_->OnSocketEvent(event);
}

void MyFrame::OnProgram(wxCommandEvent&) { zobrin::engine_on_program(*engine_); }

void MyFrame::OnReboot(wxCommandEvent&) { zobrin::engine_on_reboot(*engine_); }

void MyFrame::OnUpdateReboot(wxCommandEvent&) { zobrin::engine_on_update_reboot(*engine_); }

void MyFrame::OnAuto(wxCommandEvent&) { zobrin::engine_on_auto(*engine_); }

void MyFrame::OnWatchTimer(wxTimerEvent&) {
  // The tick may open a message box (automatic mode starting on an arriving board). Opened
  // inside the timer's handler, it would hold that timer until answered, and with it the
  // device watch and the file check; run from the event queue, the timer keeps going.
  CallAfter([this] { zobrin::engine_on_watch_timer(*engine_); });
}

void MyFrame::OnDeviceChange() {
  // Cleared before the engine looks, so a change that comes during its work queues another call.
  // Cleared afterwards, that change would be lost.
  change_queued_ = false;
  zobrin::engine_on_device_change(*engine_);
}

void MyFrame::OnRedrawTimer(wxTimerEvent&) {
  // An empty answer leaves the present picture in place.
  if (auto kind = pictures_.redraw_kind(engine_->state, engine_->device != nullptr))
    set_status_picture(*kind);
}

void MyFrame::OnIdle(wxIdleEvent& event) {
  // Asking for more keeps idle events coming while the operation has steps left. Without that, the
  // next step would wait until some other event woke the loop.
  if (zobrin::operation_step(*engine_)) event.RequestMore();
  if (close_pending_ && !zobrin::engine_replacing_bootloader(*engine_)) {
    // Cleared first because Close runs OnClose straight away. The forced close cannot be vetoed,
    // so OnClose does not try to postpone it again.
    close_pending_ = false;
    Close(true);
  }
}

// True means the close has to wait, and OnIdle will carry it out once the update is over. Repeated
// requests keep waiting but are logged only the first time.
bool MyFrame::defer_close() {
  if (!zobrin::engine_replacing_bootloader(*engine_)) return false;
  if (!close_pending_) {
    printf_log(
        "close requested during the bootloader update (state %d), closing when it has "
        "finished",
        engine_->state);
    SetStatusText("Closing when the bootloader update has finished", 0);
  }
  close_pending_ = true;
  // Makes sure an idle round follows, since OnIdle is where the postponed close is picked up.
  wxWakeUpIdle();
  return true;
}

void MyFrame::set_status_picture(zobrin::ImageKind kind) {
  std::optional<std::string_view> board;
  std::string name;
  if (engine_->device) {
    name = zobrin::board_name(zobrin::engine_board(*engine_));
    // The view points into name, which is therefore declared outside this block and lives until
    // choose has returned. With no device, board stays empty.
    board = name;
  }
  status_picture_number_ = pictures_.choose(board, kind);
  status_picture_->SetBitmap(zobrin::picture_bundle(status_picture_number_));
}

// The dialog is not modal, so the call returns at once and programming goes on behind it. The
// number returned is the caller's handle for closing it.
zobrin::NoticeId MyFrame::show_notice(const std::string& title, const std::string& text) {
  auto* dialog = new wxDialog(this, wxID_ANY, zobrin::shown_text(title), wxDefaultPosition,
                              wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog");
  const int border = dialog->FromDIP(10);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* inner = new wxBoxSizer(wxHORIZONTAL);
  inner->Add(new wxStaticBitmap(dialog, wxID_ANY, zobrin::picture_bundle(zobrin::PIC_NOTICE),
                                wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"),
             0, wxALL, border);
  inner->Add(new wxStaticText(dialog, wxID_ANY, zobrin::shown_text(text), wxDefaultPosition,
                              wxDefaultSize, 0, "staticText"),
             0, wxALL, border);
  outer->Add(inner, 0, wxALIGN_CENTER | wxALL, border);
  outer->Add(new wxButton(dialog, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "button"),
             0, wxALIGN_CENTER | wxALL, border);
  dialog->SetSizer(outer);
  outer->Fit(dialog);
  dialog->CentreOnParent();
  dialog->Show();
  dialog->Raise();
  zobrin::bring_to_front(dialog);
  zobrin::NoticeId id = ++last_notice_id_;
  // By default the OK button of a dialog that is not modal only hides it, so the entry stays until
  // close_notice or OnClose destroys the dialog.
  notices_[id] = dialog;
  return id;
}

void MyFrame::close_notice(zobrin::NoticeId id) {
  auto it = notices_.find(id);
  // An unknown number is ignored, which covers a notice closed twice or one already removed by
  // OnClose.
  if (it == notices_.end()) return;
  // The toolkit puts off deleting a top-level window, so Hide takes it off the screen at once.
  it->second->Hide();
  it->second->Destroy();
  notices_.erase(it);
}

// The pointer stays good only until close_notice or OnClose destroys the dialog, so look it up
// again rather than keep it.
wxDialog* MyFrame::notice(zobrin::NoticeId id) const {
  auto it = notices_.find(id);
  return it == notices_.end() ? nullptr : it->second;
}

void MyFrame::OnVerboseInfo(wxCommandEvent&) {
  printf_log("Verbose Info event");
  wxFrame* log_frame = log_window_->GetFrame();
  // Only the first opening places the log; later ones leave it where the user moved it. With the
  // main window at (100, 100) and 300 high, the log goes to (100, 310), over its lowest 90 pixels.
  if (place_log_window_) {
    wxPoint pos = GetScreenPosition();
    wxSize size = GetSize();
    log_frame->Move(pos.x, pos.y + size.y - 90);
    place_log_window_ = false;
  }
  log_window_->Show();
}

void MyFrame::OnAbout(wxCommandEvent&) {
  zobrin::message_box(wxString(kLoaderVersionText) + "\n\n\n" +
                          "Programs Zobrin boards through their USB bootloader. Made by Norv.",
                      "About Zobrin Loader", wxOK | wxICON_INFORMATION, this);
}

void MyFrame::OnQuit(wxCommandEvent&) {
  // The deferral is asked for here because Close(true) sends an event that cannot be vetoed, and
  // OnClose would then go ahead in the middle of an update.
  if (!defer_close()) Close(true);
}

void MyFrame::OnClose(wxCloseEvent& event) {
  // Any other operation stops with the window; a bootloader half replaced could leave the board
  // without one, so that close waits for the update's end, unless the session is ending and
  // nothing may wait.
  if (event.CanVeto() && defer_close()) {
    event.Veto();
    return;
  }
  zobrin::engine_close(*engine_);
  window_events_->close();
  // Setting null deletes the drop targets, which hold a pointer to this frame. Destroy only
  // schedules the deletion, so until then the frame could still receive drops.
  status_picture_->SetDropTarget(nullptr);
  SetDropTarget(nullptr);
  remote_server_.reset();
  if (watch_timer_.IsRunning()) watch_timer_.Stop();
  if (redraw_timer_.IsRunning()) redraw_timer_.Stop();
  for (auto& [id, dialog] : notices_) dialog->Destroy();
  // Emptied so that a late close_notice does not find a destroyed dialog.
  notices_.clear();
  if (wxFrame* log_frame = log_window_->GetFrame()) log_frame->Close();
  Destroy();
}

void MyFrame::OnDpiChanged(wxDPIChangedEvent& event) {
  // Skip lets the toolkit's own handling of the scale change run as well.
  event.Skip();
  // On a monitor of another scale the pictures take another size. The system gives the window
  // its new size only after this event, in proportion to the old one, so the fit to them comes
  // after that.
  CallAfter([this] { GetSizer()->Fit(this); });
}

namespace zobrin {

// Needs the settings store installed first; without it, or on a first run, both coordinates start
// from 100.
wxPoint initial_window_position(Settings& settings) {
  int y = static_cast<int>(settings.read_int("pos_y", 100));
  int x = static_cast<int>(settings.read_int("pos_x", 100));
  WindowPoint p = place_on_screen({x, y});
  return {p.x, p.y};
}

namespace {
// Set only where prepare_application gives up because of a running loader, so a caller can tell
// that apart from other reasons for not starting.
bool another_loader_running = false;
}

bool another_loader_was_running() { return another_loader_running; }

bool prepare_application(wxApp& app, std::unique_ptr<wxSingleInstanceChecker>& checker) {
  {
    // Silences the toolkit's messages about the lock until this block ends. The settings store is
    // installed after the block, because with logging off its reports would be lost.
    wxLogNull quiet;
    // The user's ID in the name gives each user a separate lock, so loaders of different users do
    // not exclude each other.
    const wxString name = "instance-Zobrin-" + wxGetUserId();
    const wxString dir = wxStandardPaths::Get().GetTempDir();
#ifdef _WIN32
    const std::string lock;  // a named mutex there, not a file
#else
    const std::string lock((dir + "/" + name).fn_str());
#endif
    // Has to come before Create, which works with the lock of the same name.
    clear_dead_instance_lock(lock);
    checker = std::make_unique<wxSingleInstanceChecker>();
    // When the lock cannot be created at all, the second test is skipped and the loader starts
    // without it.
    if (checker->Create(name, dir) && checker->IsAnotherRunning()) {
      // No window and no word to the running loader; a terminal user still learns why nothing
      // opened.
      another_loader_running = true;
      const long owner = instance_lock_owner(lock);
      // Zero or less means the owner is not known, and the message then leaves out the process
      // number.
      if (owner > 0) {
        std::fprintf(
            stderr, "zobrin: another Zobrin Loader of this user is running (process %ld)\n", owner);
      } else {
        std::fprintf(stderr, "zobrin: another Zobrin Loader of this user is running\n");
      }
      return false;
    }
  }
  adopt_user_locale();
  // Runs here because the frame's constructor, which builds the first menu, comes later.
  adopt_toolkit_look();
  register_picture_handler();
  app.SetExitOnFrameDelete(true);
  install_settings_store();
  return true;
}

}  // namespace zobrin

namespace {

// A failed toolkit check becomes a line of the verbose log rather than a modal box that would
// stop the loader in the middle of programming a board.
void log_assertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  // The temporary UTF-8 buffers live until the call has returned, so the pointers into them hold
  // for that long and must not be kept.
  printf_log("toolkit assertion \"%s\" failed in %s (%s:%d): %s", cond.utf8_str().data(),
             func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
}

}  // namespace

bool MyApp::OnInit() {
  // Installed first so that a failed check during the start-up below is handled the same way.
  wxSetAssertHandler(log_assertion);
  if (!zobrin::prepare_application(*this, instance_checker_)) return false;
  zobrin::WxSettings settings;
  wxPoint pos = zobrin::initial_window_position(settings);
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  // Not deleted here: the toolkit owns the frame, and its deletion after OnClose also ends the
  // program.
  auto* frame =
      new MyFrame(nullptr, wxID_ANY, "Zobrin", pos, wxDefaultSize, zobrin::kMainWindowStyle);
  frame->Show(true);
  return true;
}

int MyApp::OnExit() {
  // Gives up the single-instance lock at exit, so that the next loader can start.
  instance_checker_.reset();
  return 0;
}
