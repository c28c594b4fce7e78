// The real main window under Xvfb.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/statbmp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame_log.h"
#include "local_text.h"
#include "log_window.h"
#include "modal_user.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace {

using zobrin::test::LocaleScope;
using zobrin::test::ModalUser;
using zobrin::test::pump_events;
using zobrin::test::pump_until;

// The demo sketch copied to TMPDIR/<dir>/<file>; returns the directory with its separator.
std::string copy_of_blink(const std::string& dir, const std::string& file) {
  namespace fs = std::filesystem;
  // TMPDIR has to be set: getenv gives a null pointer otherwise, and a path cannot be built from
  // one.
  const fs::path target = fs::path(getenv("TMPDIR")) / dir;
  fs::create_directories(target);
  // Without overwrite_existing, a copy left by an earlier run in the same TMPDIR would make
  // copy_file throw.
  fs::copy_file(std::string(ZOBRIN_FIXTURES_DIR) + "/demo/blink.hex", target / file,
                fs::copy_options::overwrite_existing);
  return target.string() + "/";
}

// What the user sees, not the toolkit's flag: whether GTK has the window mapped. The toolkit
// has GTK loaded already; looking the one call up needs no development headers.
bool on_screen(wxWindow* window) {
  using Mapped = int (*)(void*);
  // Looked up once and kept for later calls. If no loaded library has the symbol the pointer stays
  // null, and on_screen answers false instead of calling through it.
  static auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  return mapped && mapped(window->GetHandle()) != 0;
}

// Each test opens the main window through open_frame and leaves it to TearDown to close. frame_
// does not own the window: the toolkit deletes it after it is closed, so a test that closes it by
// itself has to set frame_ to null, or close_frame would call into a deleted object.
class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so that what prepare_application puts in it lasts until the process ends and not
    // just until this function returns.
    static std::unique_ptr<wxSingleInstanceChecker> checker;
    ASSERT_TRUE(zobrin::prepare_application(*wxTheApp, checker));
    // By default wxWidgets ends the application once its last top-level window is deleted. Here
    // windows come and go with every test in the same process.
    wxTheApp->SetExitOnFrameDelete(false);
  }

  // Settings and environment variables that the window reads as it starts must be in place before
  // this call. The events are pumped once so that the window is really shown when a test goes on.
  MyFrame* open_frame(wxPoint pos = wxPoint(100, 100)) {
    frame_ = new MyFrame(nullptr, wxID_ANY, "Zobrin", pos, wxDefaultSize, zobrin::kMainWindowStyle);
    frame_->Show();
    pump_events(50);
    return frame_;
  }

  // Does nothing without a window, so a test may close its window midway and TearDown can still
  // call this.
  void close_frame() {
    if (!frame_) return;
    // Forced: the window has no say in whether it closes.
    frame_->Close(true);
    // Closing only schedules the deletion, which happens while events are handled. Waiting for the
    // list of top-level windows to empty covers the progress window and the log frame too, so that
    // the next test starts with none.
    pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
    frame_ = nullptr;
  }

  void TearDown() override { close_frame(); }

  static wxString log_text(MyFrame* frame) { return frame_log_text(frame); }

  MyFrame* frame_ = nullptr;
};

TEST_F(WindowTest, CommandsStartInTheirInitialStates) {
  MyFrame* frame = open_frame();
  wxMenuBar* bar = frame->GetMenuBar();
  wxToolBar* tools = frame->GetToolBar();
  struct Case {
    int id;
    bool enabled;
  } cases[] = {{ID_OPEN, true}, {ID_PROGRAM, false}, {ID_REBOOT, false}, {ID_AUTO, false}};
  // Each command is checked in the menu and in the toolbar, which hold their enabled states
  // separately.
  for (const auto& c : cases) {
    EXPECT_EQ(bar->IsEnabled(c.id), c.enabled) << c.id;
    EXPECT_EQ(tools->GetToolEnabled(c.id), c.enabled) << c.id;
  }
  EXPECT_FALSE(bar->IsChecked(ID_AUTO));
  EXPECT_EQ(bar->FindItem(ID_UPDATE_REBOOT), nullptr);
  EXPECT_TRUE(bar->IsEnabled(ID_VERBOSE));
  EXPECT_EQ(bar->GetMenuLabelText(0), "File");
  EXPECT_EQ(bar->GetMenuLabelText(1), "Operation");
  EXPECT_EQ(bar->GetMenuLabelText(2), "Help");
  // Operation: Program, Reboot, separator, Automatic Mode.
  wxMenu* operation = frame->operation_menu();
  // An assertion, because the next lines take items by position: 0 Program, 1 Reboot, 2 the
  // separator, 3 Automatic Mode.
  ASSERT_EQ(operation->GetMenuItemCount(), 4u);
  EXPECT_TRUE(operation->FindItemByPosition(2)->IsSeparator());
  EXPECT_TRUE(operation->FindItemByPosition(3)->IsCheckable());
  EXPECT_EQ(tools->GetToolsCount(), 5u);
  EXPECT_EQ(tools->GetToolShortHelp(ID_AUTO), "Automatic Mode");
}

// A ZOBRIN_SIM left over from an earlier session, its host gone: said where the user looks, so
// that no board found does not read as no board there.
TEST_F(WindowTest, AVirtualBoardHostThatDoesNotAnswerIsSaidInTheStatusLineAndTheLog) {
  const std::string gone = std::string(getenv("TMPDIR")) + "/gone/zobrin_sim.sock";
  // Set before the window is made, because the message is expected as soon as it has opened.
  setenv("ZOBRIN_SIM", gone.c_str(), 1);
  MyFrame* frame = open_frame();
  // The environment belongs to the whole process; left set, the variable would reach the windows
  // of the tests that follow.
  unsetenv("ZOBRIN_SIM");
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
            "ZOBRIN_SIM: the host at " + gone + " does not answer");
  EXPECT_TRUE(log_text(frame).Contains("the virtual board host at " + gone +
                                       " does not answer (ZOBRIN_SIM)"))
      << log_text(frame);
}

TEST_F(WindowTest, ClientAreaIsExactlyThePictureAndFixed) {
  MyFrame* frame = open_frame();
  EXPECT_EQ(frame->status_picture()->GetSize(), wxSize(180, 106));
  // The same 180 by 106 that the picture store gives for PIC_OFFLINE: no margin is left around the
  // picture.
  EXPECT_EQ(frame->GetClientSize(), wxSize(180, 106));
  EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_EQ(frame->GetTitle(), "Zobrin");
}

TEST_F(WindowTest, AChangeOfScaleFitsTheWindowToThePictureAgain) {
  // Moved to a monitor of another scale, the system sizes the window in proportion, which
  // never fits the picture drawn for that scale exactly.
  MyFrame* frame = open_frame();
  // A wrong size is set first and asserted below, so that the final check cannot pass just because
  // nothing ever changed.
  frame->SetClientSize(wxSize(240, 150));
  pump_events(20);
  ASSERT_NE(frame->GetClientSize(), wxSize(180, 106));
  // Tells of a change from 96 to 144 dots per inch, a scale of 150 percent. Only the event is made
  // up; the display keeps its scale, so the size to return to is still 180 by 106.
  wxDPIChangedEvent changed(wxSize(96, 96), wxSize(144, 144));
  changed.SetEventObject(frame);
  frame->ProcessWindowEvent(changed);
  // Polled, as the window may fit itself some time after the event has been handled.
  EXPECT_TRUE(pump_until([&] { return frame->GetClientSize() == wxSize(180, 106); }, 3000))
      << frame->GetClientSize().x << " x " << frame->GetClientSize().y;
  EXPECT_EQ(frame->status_picture()->GetSize(), wxSize(180, 106));
}

TEST_F(WindowTest, HelpTextsNeverReachTheStatusLine) {
  MyFrame* frame = open_frame();
  frame->SetStatusText("blink.hex, 12% used");
  // A wxFrame answers this event by showing the item's help text in the status bar, which would
  // replace the file's line.
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, ID_PROGRAM);
  highlight.SetEventObject(frame);
  frame->ProcessWindowEvent(highlight);
  wxCommandEvent tool_enter(wxEVT_TOOL_ENTER, frame->GetToolBar()->GetId());
  // The event comes from the toolbar and carries the id of the tool under the pointer as its
  // integer; it then travels up to the frame as command events do.
  tool_enter.SetInt(ID_OPEN);
  tool_enter.SetEventObject(frame->GetToolBar());
  frame->GetToolBar()->ProcessWindowEvent(tool_enter);
  pump_events(20);
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "blink.hex, 12% used");
}

TEST_F(WindowTest, PositionIsRestoredOrKeptOnTheScreen) {
  zobrin::WxSettings settings;
  struct Case {
    int x, y;
    wxPoint expected;
  } cases[] = {{300, 200, {300, 200}}, {5000, 4000, {870, 490}}, {1800, 1000, {870, 490}}};
  // A position that fits comes back as stored. Both 5000, 4000 and 1800, 1000 lie too far right
  // and down and end at the same corner, 870, 490, so the limit depends on the screen and not on
  // how far off the stored values are.
  for (const auto& c : cases) {
    settings.write_int("pos_x", c.x);
    settings.write_int("pos_y", c.y);
    EXPECT_EQ(zobrin::initial_window_position(settings), c.expected) << c.x << "," << c.y;
  }
  // With no stored position left, the default of 100, 100 is returned.
  wxConfigBase::Get()->DeleteAll();
  EXPECT_EQ(zobrin::initial_window_position(settings), wxPoint(100, 100));
}

TEST_F(WindowTest, RememberedFileIsReadBackAsItWasWritten) {
  // Directory names may hold characters that look like environment variables.
  zobrin::WxSettings settings;
  // wxConfig expands $NAME and ${NAME} in the strings it reads unless told not to, so this folder
  // could come back with the home directory in it.
  const std::string dir = "/tmp/$HOME/${USER}%PATH%/";
  settings.write_string("dir", dir);
  settings.write_string("file", "$blink.hex");
  settings.flush();
  EXPECT_EQ(settings.read_string("dir", ""), dir);
  // A new window takes its current file from the settings. Only the names are checked here; no
  // such file has to exist.
  MyFrame* frame = open_frame();
  EXPECT_EQ(frame->current_dir(), wxString::FromUTF8(dir.c_str()));
  EXPECT_EQ(frame->current_file(), "$blink.hex");
}

TEST_F(WindowTest, QuitAndCloseSaveThePosition) {
  zobrin::WxSettings settings;
  open_frame(wxPoint(300, 200));
  wxCommandEvent quit(wxEVT_MENU, ID_QUIT);
  frame_->ProcessWindowEvent(quit);
  ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
  // The window is gone by now; TearDown must not close it again.
  frame_ = nullptr;
  // The default of -1 tells a position that was never saved from one that was.
  EXPECT_EQ(settings.read_int("pos_x", -1), 300);
  EXPECT_EQ(settings.read_int("pos_y", -1), 200);

  // Opened at another place than before, so that values left from the first half cannot satisfy
  // the second.
  open_frame(wxPoint(420, 330));
  // Not forced, unlike in close_frame: this is the request a user makes.
  frame_->Close();  // the close box
  ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
  frame_ = nullptr;
  EXPECT_EQ(settings.read_int("pos_x", -1), 420);
  EXPECT_EQ(settings.read_int("pos_y", -1), 330);
  // Written to the file in the XDG configuration directory, not only held in memory.
  wxString conf = wxString(getenv("XDG_CONFIG_HOME")) + "/zobrin.conf";
  ASSERT_TRUE(wxFileExists(conf)) << conf;
}

TEST_F(WindowTest, QuitWhileTheProgressWindowShowsClosesEverything) {
  MyFrame* frame = open_frame();
  frame->show_progress_window();
  frame->set_progress_text("Erasing...");
  pump_events(20);
  wxCommandEvent quit(wxEVT_MENU, ID_QUIT);
  // The progress window is a top-level window of its own. If quitting left it open, the list below
  // would not become empty.
  frame->ProcessWindowEvent(quit);
  EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
  frame_ = nullptr;
}

TEST_F(WindowTest, ProgressWindowKeepsFittingItsText) {
  MyFrame* frame = open_frame();
  // The dialog exists from the start, hidden, and is shown and hidden again instead of being made
  // anew.
  wxDialog* progress = frame->progress_window();
  EXPECT_FALSE(on_screen(progress));
  EXPECT_EQ(progress->GetTitle(), "Programming");
  EXPECT_EQ(progress->FindWindow(ID_PROGRESS_TEXT)->GetLabel(), "Programing");
  auto* gauge = wxDynamicCast(progress->FindWindow(ID_PROGRESS_GAUGE), wxGauge);
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->GetRange(), 124);
  frame->show_progress_window();
  pump_events(50);
  EXPECT_TRUE(on_screen(progress));
  frame->hide_progress_window();
  pump_events(50);
  EXPECT_FALSE(on_screen(progress));
  // Measured with the short first text. The longer one has to widen the dialog even while it is
  // hidden.
  int narrow = progress->GetSize().x;
  frame->set_progress_text("Bootloader Update, please wait while the board restarts");
  EXPECT_GT(progress->GetSize().x, narrow);
  frame->set_progress_range(1024);
  // Read back below without handling events in between: while the window is hidden, the gauge has
  // the value at once.
  frame->set_progress_value(512);
  EXPECT_EQ(gauge->GetRange(), 1024);
  EXPECT_EQ(gauge->GetValue(), 512);
  // Values as fast as blocks go are drawn at most once a screen frame, but the newest one is
  // never lost: it shows soon after, and at the latest when the window is hidden.
  frame->show_progress_window();
  // 188 values in a row with no events handled between them. The gauge may skip those in the
  // middle, but must reach 700 without another call.
  for (int v = 513; v <= 700; ++v) frame->set_progress_value(v);
  EXPECT_TRUE(pump_until([&] { return gauge->GetValue() == 700; }, 3000));
  // Again no events are handled before the check, so 1024 can only have reached the gauge through
  // hide_progress_window.
  for (int v = 701; v <= 1024; ++v) frame->set_progress_value(v);
  frame->hide_progress_window();
  EXPECT_EQ(gauge->GetValue(), 1024);
}

TEST_F(WindowTest, VerboseInfoIsPlacedTheFirstTimeOnly) {
  MyFrame* frame = open_frame(wxPoint(400, 300));
  wxFrame* log_frame = frame->log_window()->GetFrame();
  EXPECT_FALSE(log_frame->IsShown());
  wxCommandEvent verbose(wxEVT_MENU, ID_VERBOSE);
  frame->ProcessWindowEvent(verbose);
  pump_events(50);
  EXPECT_TRUE(log_frame->IsShown());
  // Lines logged while the frame was hidden are in its text once it is shown, in order.
  wxString shown;
  // The log frame's text control is not handed out by an accessor here, so it is looked for among
  // the children.
  for (wxWindow* child : log_frame->GetChildren())
    if (auto* text = wxDynamicCast(child, wxTextCtrl)) shown = text->GetValue();
  EXPECT_TRUE(shown.StartsWith(wxString(frame_log_text(frame)).BeforeFirst('\n')));
  EXPECT_NE(shown.Find("initialized, showing main window"), wxNOT_FOUND);
  EXPECT_NE(shown.Find("Verbose Info event"), wxNOT_FOUND);
  wxPoint main_pos = frame->GetScreenPosition();
  // Left edges line up, and the log frame covers the lowest 90 pixels of the main window. With the
  // main window at 400, 300 and 200 high, it would open at 400, 410.
  EXPECT_EQ(log_frame->GetPosition(), wxPoint(main_pos.x, main_pos.y + frame->GetSize().y - 90));
  // Moved by hand and hidden: the second Verbose Info event must show it where the user left it.
  log_frame->Move(10, 20);
  log_frame->Hide();
  frame->ProcessWindowEvent(verbose);
  pump_events(50);
  EXPECT_TRUE(log_frame->IsShown());
  EXPECT_EQ(log_frame->GetPosition(), wxPoint(10, 20));
}

TEST_F(WindowTest, LogLinesCarryTheTimePrefixAndToolkitErrorsStayInTheLog) {
  MyFrame* frame = open_frame();
  // The result is 1 when a line was logged and 0 when nothing remained. Trailing line ends are
  // dropped, so this logs the single line "abc", and the next call logs none.
  EXPECT_EQ(printf_log("abc\n\n"), 1);
  EXPECT_EQ(printf_log("\r\n"), 0);
  // The percent sign arrives as an argument and must not be taken for a format a second time.
  EXPECT_EQ(printf_log("%s", "50% done"), 1);
  // A byte that cannot be decoded may cost one character, not the whole line.
  EXPECT_EQ(printf_log("remote cmd: %s", "file:caf\xe9.hex"), 1);  // not UTF-8
  // The toolkit's own log target would collect this and open a message box, which would stop a
  // test that nobody answers.
  wxLogError("toolkit says %s", "no");
  pump_events(50);
  wxArrayString lines = wxSplit(log_text(frame), '\n');
  // Asserted, since lines[0] is read next.
  ASSERT_GE(lines.size(), 4u);
  // In Matches a question mark stands for any one character, so the pattern fixes the shape of the
  // time prefix and not its digits.
  EXPECT_TRUE(lines[0].Matches("??:??:??.???: Zobrin Loader 1.36, begin program")) << lines[0];
  // Searches all lines, because other messages may stand between the expected ones.
  auto has_line = [&](const wxString& pattern) {
    for (const auto& l : lines)
      if (l.Matches(pattern)) return true;
    return false;
  };
  EXPECT_TRUE(has_line("??:??:??.???: abc"));
  EXPECT_TRUE(has_line("??:??:??.???: 50% done"));
  EXPECT_TRUE(has_line("??:??:??.???: remote cmd: file:caf?.hex"));
  EXPECT_TRUE(has_line("??:??:??.???: toolkit says no"));
  EXPECT_TRUE(has_line("??:??:??.???: initialized, showing main window"));
  // No message box was opened for the error.
  EXPECT_EQ(wxTopLevelWindows.GetCount(), 3u);  // main window, progress window, log frame
}

TEST_F(WindowTest, DroppedFilesTakeTheFirstReadableOneOrKeepThePreviousFile) {
  const wxString fixtures = ZOBRIN_FIXTURES_DIR;
  const wxString demo = fixtures + "/demo/";
  const wxString arm = fixtures + "/firmware/arm/";
  const wxString hand = fixtures + "/firmware/hand/";
  // Remembered before the window opens, so that it starts with blink.hex loaded: the previous file
  // that a drop replaces or keeps.
  wxConfigBase::Get()->Write("dir", demo);
  wxConfigBase::Get()->Write("file", "blink.hex");
  MyFrame* frame = open_frame();
  ASSERT_TRUE(frame->file_readable());
  const wxString blink_status = frame->GetStatusBar()->GetStatusText(0);

  wxArrayString three;
  // The first file is refused, the second loads and ends the search, the third must leave no trace
  // in the log.
  three.Add(hand + "bad_checksum.hex");
  three.Add(arm + "mk20dx256.hex");
  three.Add(arm + "mk66fx1m0.hex");
  EXPECT_TRUE(frame->DropFiles(three));
  EXPECT_EQ(frame->current_dir(), arm);
  EXPECT_EQ(frame->current_file(), "mk20dx256.hex");
  EXPECT_TRUE(frame->file_readable());
  EXPECT_EQ(wxConfigBase::Get()->Read("dir"), arm);
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk20dx256.hex");
  const wxString log = frame_log_text(frame);
  // The leading ": " is the end of the time prefix and the line end closes the pattern, so the
  // text has to fill the whole line.
  EXPECT_NE(log.Find(": drag and drop event, 3 files\n"), wxNOT_FOUND);
  EXPECT_NE(log.Find(": " + wxString("  file: ") + hand + "bad_checksum.hex\n"), wxNOT_FOUND);
  EXPECT_NE(log.Find(": " + wxString("  file: ") + arm + "mk20dx256.hex\n"), wxNOT_FOUND);
  EXPECT_EQ(log.Find("mk66fx1m0"), wxNOT_FOUND);  // the third is not looked at
  const wxString arm_status = frame->GetStatusBar()->GetStatusText(0);
  EXPECT_NE(arm_status, blink_status);

  wxArrayString unreadable;
  unreadable.Add(hand + "bad_checksum.hex");
  unreadable.Add(hand + "no_such_file.hex");
  // A drop in which no file loads returns false and changes nothing: folder, name, status line and
  // remembered settings all stay at mk20dx256.hex.
  EXPECT_FALSE(frame->DropFiles(unreadable));
  EXPECT_EQ(frame->current_dir(), arm);
  EXPECT_EQ(frame->current_file(), "mk20dx256.hex");
  EXPECT_TRUE(frame->file_readable());
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), arm_status);
  EXPECT_EQ(wxConfigBase::Get()->Read("dir"), arm);
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk20dx256.hex");
}

TEST_F(WindowTest, NoticesAreModelessDialogsWithPictureTextAndOk) {
  MyFrame* frame = open_frame();
  // The id stands for the notice from here on. Looking it up gives the dialog while it is open and
  // null afterwards, so no pointer to a deleted dialog is needed.
  zobrin::NoticeId id = frame->show_notice("Auto Mode Disabled", zobrin::auto_disabled_text);
  pump_events(50);
  wxDialog* notice = frame->notice(id);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(on_screen(notice));
  EXPECT_FALSE(notice->IsModal());
  EXPECT_EQ(notice->GetTitle(), "Auto Mode Disabled");
  // "dialog", "staticBitmap", "staticText" and "button" are the names wxWidgets gives such windows
  // by default; the lookups below find the parts by them.
  EXPECT_EQ(notice->GetName(), "dialog");
  auto* picture = wxDynamicCast(notice->FindWindow("staticBitmap"), wxStaticBitmap);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(96, 96));
  ASSERT_NE(notice->FindWindow("staticText"), nullptr);
  EXPECT_EQ(notice->FindWindow("staticText")->GetLabel(), wxString(zobrin::auto_disabled_text));
  ASSERT_NE(notice->FindWindow(wxID_OK), nullptr);
  EXPECT_EQ(notice->FindWindow(wxID_OK)->GetName(), "button");
  // The main window stays usable while the notice is up.
  EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_OPEN));
  frame->close_notice(id);
  pump_events(20);
  EXPECT_EQ(frame->notice(id), nullptr);
}

TEST_F(WindowTest, AFileNameOutsideTheLocalEncodingIsUnreadableNotMissing) {
  MyFrame* frame = open_frame();
  // The bytes c3 af are ï in UTF-8. No LocaleScope is entered here: the test relies on the process
  // running in a locale that cannot encode this letter.
  const wxString name = wxString::FromUTF8("bl\xc3\xafnk.hex");
  EXPECT_FALSE(frame->load_file(wxString(ZOBRIN_FIXTURES_DIR) + "/demo/", name));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), name + " (unreadable)");
  EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_AUTO));
}

// A build that is still writing its file: the window says why it cannot be programmed, and
// picks the file up once it is whole.
TEST_F(WindowTest, AFileStillBeingWrittenSaysSoUntilItIsWhole) {
  namespace fs = std::filesystem;
  const std::string dir = copy_of_blink("writing", "blink.hex");
  std::ifstream in(dir + "blink.hex", std::ios::binary);
  // Read into memory before the file is cut to nothing, as both later stages are written from this
  // copy.
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Opening with trunc and closing at once leaves a file of zero bytes, as a build does when it
  // has just begun.
  std::ofstream(dir + "blink.hex", std::ios::binary | std::ios::trunc).close();
  MyFrame* frame = open_frame();
  // The load fails, yet the file becomes the current one, which lets the window follow it from
  // here.
  EXPECT_FALSE(frame->load_file(wxString::FromUTF8(dir.c_str()), "blink.hex"));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "blink.hex (unreadable): empty file");
  // ":00000001FF" is the end-of-file record of Intel HEX. Everything before it is written, so each
  // record is valid and only the end is lacking. The temporary stream closes at the end of the
  // statement, before the window can look.
  std::ofstream(dir + "blink.hex", std::ios::binary | std::ios::trunc)
      << whole.substr(0, whole.rfind(":00000001FF"));
  // Nothing asks for a load here: the window has to notice the change through its own check of the
  // file.
  EXPECT_TRUE(pump_until(
      [&] {
        return frame->GetStatusBar()->GetStatusText(0) ==
               "blink.hex (unreadable): incomplete, no end-of-file record";
      },
      5000))
      << frame->GetStatusBar()->GetStatusText(0);
  EXPECT_FALSE(frame->file_readable());
  // Appends the missing record, which makes the file equal to the original.
  std::ofstream(dir + "blink.hex", std::ios::binary | std::ios::app)
      << whole.substr(whole.rfind(":00000001FF"));
  // The comma tells success from failure: an unreadable file shows as "blink.hex (" instead.
  EXPECT_TRUE(pump_until(
      [&] { return frame->GetStatusBar()->GetStatusText(0).StartsWith("blink.hex, "); }, 5000))
      << frame->GetStatusBar()->GetStatusText(0);
  EXPECT_TRUE(frame->file_readable());
}

// Names outside ASCII, under a UTF-8 locale, through every way a file becomes current: the
// file dialog, a drop, the remembered settings and a remote client's bytes.
TEST_F(WindowTest, NamesOutsideAsciiLoadThroughEveryRoute) {
  LocaleScope utf8("C.UTF-8", zobrin::adopt_user_locale);
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the f of "f.hex" would become part of \xbc.
  const std::string dir = copy_of_blink("dir \xc3\xbc",
                                        "pr\xc3\xbc"
                                        "f.hex");
  const wxString wide_dir = wxString::FromUTF8(dir.c_str());
  const wxString wide_file = wxString::FromUTF8(
      "pr\xc3\xbc"
      "f.hex");
  const wxString fixtures = wxString(ZOBRIN_FIXTURES_DIR) + "/demo/";
  // Another file is current at first, so that each route has to change it. Before the drop and the
  // remote request blink.hex is loaded again for the same reason.
  wxConfigBase::Get()->Write("dir", fixtures);
  wxConfigBase::Get()->Write("file", "blink.hex");
  MyFrame* frame = open_frame();
  ASSERT_TRUE(frame->file_readable());

  // The real file dialog, answered with the file.
  bool path_set = false;
  // Called repeatedly while a dialog is open. The first call sets the path, later ones accept the
  // dialog once it reports that path. After 10 seconds it is accepted anyway, so that a failure
  // shows in the checks below and not as a test that hangs.
  ModalUser user([&](wxDialog& dialog, long ms) {
    auto* files = wxDynamicCast(&dialog, wxFileDialog);
    if (!files) return;
    if (!path_set) {
      files->SetPath(wide_dir + wide_file);
      path_set = true;
    } else if (files->GetPath() == wide_dir + wide_file || ms > 10000) {
      // The chooser takes the name in once it has read the folder.
      dialog.EndModal(wxID_OK);
    }
  });
  wxCommandEvent open(wxEVT_MENU, ID_OPEN);
  // Returns only after the dialog has ended, so the results can be checked right away.
  frame->ProcessWindowEvent(open);
  EXPECT_EQ(user.dialogs, 1);
  EXPECT_EQ(frame->current_dir(), wide_dir);
  EXPECT_EQ(frame->current_file(), wide_file);
  EXPECT_TRUE(frame->file_readable());
  EXPECT_TRUE(frame->GetStatusBar()->GetStatusText(0).StartsWith(wide_file + ", "));
  EXPECT_EQ(frame->engine().file.name.reported_dir(), dir);
  EXPECT_EQ(wxConfigBase::Get()->Read("dir"), wide_dir);
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), wide_file);
  // The next window must find the name in the settings, not in a window still open.
  close_frame();

  // Remembered, and read back at the next start.
  frame = open_frame();
  EXPECT_EQ(frame->current_file(), wide_file);
  EXPECT_TRUE(frame->file_readable());

  // Dropped.
  ASSERT_TRUE(frame->load_file(fixtures, "blink.hex"));
  wxArrayString names;
  names.Add(wide_dir + wide_file);
  EXPECT_TRUE(frame->DropFiles(names));
  EXPECT_EQ(frame->current_file(), wide_file);
  EXPECT_TRUE(frame->file_readable());
  EXPECT_NE(frame_log_text(frame).Find(": " + wxString("  file: ") + wide_dir + wide_file + "\n"),
            wxNOT_FOUND);

  // A remote client's bytes.
  ASSERT_TRUE(frame->load_file(fixtures, "blink.hex"));
  // This route takes the names as raw bytes, where the others take toolkit strings; the engine has
  // to report the same bytes back.
  EXPECT_TRUE(zobrin::engine_take_remote_file(frame->engine(), dir,
                                              "pr\xc3\xbc"
                                              "f.hex"));
  EXPECT_EQ(frame->current_file(), wide_file);
  EXPECT_EQ(frame->engine().file.name.reported_file(),
            "pr\xc3\xbc"
            "f.hex");
  EXPECT_TRUE(frame->GetStatusBar()->GetStatusText(0).StartsWith(wide_file + ", "));
}

// A remote name whose bytes are not valid in the local encoding names the file of those bytes:
// it is never opened as some other name, in particular not relative to the working directory.
TEST_F(WindowTest, ARemoteNameNotValidInTheLocalEncodingNamesTheFileOfItsBytes) {
  // A decoy: were the folder lost in conversion, the bare name blink.hex would find this copy in
  // the working directory and load it.
  const std::string here = copy_of_blink("cwd", "blink.hex");
  const wxString kept_cwd = wxGetCwd();
  ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(here.c_str())));
  // In UTF-8 the lone byte e9 is invalid, and the folder does not exist, so the file is
  // unreadable. In the C locale the bytes c3 ba are outside ASCII, but the folder exists under
  // exactly those bytes and the file must load.
  struct Case {
    const char* locale;
    std::string dir;
    bool readable;
  } cases[] = {{"C.UTF-8", "/nonexistent/caf\xe9/", false},
               {"C", copy_of_blink("M\xc3\xbasica/build", "blink.hex"), true}};
  for (const Case& c : cases) {
    LocaleScope locale(c.locale, zobrin::adopt_user_locale);
    MyFrame* frame = open_frame();
    // Kept to check that a folder named in undecodable bytes does not replace the remembered one,
    // even when its file loads.
    const wxString stored_dir = wxConfigBase::Get()->Read("dir");
    EXPECT_EQ(zobrin::engine_take_remote_file(frame->engine(), c.dir, "blink.hex"), c.readable)
        << c.locale;
    EXPECT_EQ(frame->engine().file.name.reported_dir(),
              c.dir);  // the status block names what was sent
    EXPECT_EQ(frame->engine().file.name.reported_file(), "blink.hex");
    const wxString shown = frame->GetStatusBar()->GetStatusText(0);
    if (c.readable)
      EXPECT_TRUE(shown.StartsWith("blink.hex, ")) << shown;
    else
      EXPECT_EQ(shown, "blink.hex (unreadable)");
    EXPECT_EQ(wxConfigBase::Get()->Read("dir"), stored_dir);
    // Nor does the file check find another one later.
    pump_events(600);
    EXPECT_EQ(frame->file_readable(), c.readable);
    close_frame();
  }
  // The working directory is shared by the whole process, so later tests get the old one back.
  wxSetWorkingDirectory(kept_cwd);
}

// A folder that is not absolute names no file here: the working directory is the loader's own,
// not that of whoever gave the name (an older loader remembered such folders from its clients).
TEST_F(WindowTest, ARelativeFolderIsNeverLookedUpInTheWorkingDirectory) {
  const std::string sketch = copy_of_blink("sketch/build", "blink.hex");
  // Made the working directory below. From here both "build/blink.hex" and plain "blink.hex"
  // exist, so a relative lookup would succeed and show itself.
  const std::string here = copy_of_blink("sketch", "blink.hex");
  const wxString kept_cwd = wxGetCwd();
  ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(here.c_str())));
  wxConfigBase::Get()->Write("dir", "build/");
  wxConfigBase::Get()->Write("file", "blink.hex");
  MyFrame* frame = open_frame();
  EXPECT_FALSE(frame->file_readable());
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "blink.hex (unreadable)");
  // Nor is its time: the file there would read as a change at every tick.
  pump_events(600);
  EXPECT_EQ(log_text(frame).Find("file changed"), wxNOT_FOUND) << log_text(frame);
  // The same file loads when its folder is given in full, so the refusals that follow are due to
  // the relative or empty folder alone.
  EXPECT_TRUE(zobrin::engine_take_remote_file(frame->engine(), sketch, "blink.hex"));
  EXPECT_FALSE(zobrin::engine_take_remote_file(frame->engine(), "build/", "blink.hex"));
  EXPECT_FALSE(frame->load_file("", "blink.hex"));
  pump_events(600);
  EXPECT_FALSE(frame->file_readable());
  close_frame();
  wxSetWorkingDirectory(kept_cwd);
}

// Menu items show their pictures, message boxes their icon, and no item has an accelerator.
TEST_F(WindowTest, MenuPicturesMessageBoxIconsAndNoAccelerators) {
  MyFrame* frame = open_frame();
  using GetSettings = void* (*)();
  using GetProperty = void (*)(void*, const char*, ...);
  auto get_settings =
      reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
  auto get_property = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "g_object_get"));
  // Asserted before either pointer is called.
  ASSERT_TRUE(get_settings && get_property);
  int menu_images = 0;
  // g_object_get takes pairs of a property name and a place for its value, ended by a null
  // pointer. A GTK boolean is as wide as an int.
  get_property(get_settings(), "gtk-menu-images", &menu_images, nullptr);
  EXPECT_TRUE(menu_images);

  wxMenuBar* bar = frame->GetMenuBar();
  for (int id : {ID_OPEN, ID_PROGRAM, ID_REBOOT, ID_VERBOSE})
    EXPECT_TRUE(bar->FindItem(id)->GetBitmap().IsOk()) << id;
  for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
    for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems()) {
      if (item->IsSeparator()) continue;
      EXPECT_EQ(item->GetAccel(), nullptr) << item->GetItemLabel();
      // GetItemLabel keeps the mnemonic marks, so an & found here would mean a keyboard shortcut
      // within the menu.
      EXPECT_EQ(item->GetItemLabel().Find('&'), wxNOT_FOUND) << item->GetItemLabel();
    }
  }

  bool icon_shown = false;
  ModalUser user([&](wxDialog& box, long) {
    for (wxWindow* child : box.GetChildren()) {
      if (auto* picture = wxDynamicCast(child, wxStaticBitmap))
        icon_shown = icon_shown || picture->GetBitmap().IsOk();
    }
    // Without this the message box would stay open and the ProcessWindowEvent call below would not
    // return.
    box.EndModal(wxID_OK);
  });
  wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
  frame->ProcessWindowEvent(about);
  EXPECT_EQ(user.dialogs, 1);
  EXPECT_TRUE(icon_shown);
}

}  // namespace
