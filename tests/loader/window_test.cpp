// The real main window under Xvfb.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include "frame_log.h"
#include "log_window.h"
#include "wx_test_support.h"
#include "zobrin.h"

namespace {

using zobrin::test::pump_events;
using zobrin::test::pump_until;

// What the user sees, not the toolkit's flag: whether GTK has the window mapped. The toolkit
// has GTK loaded already; looking the one call up needs no development headers.
bool on_screen(wxWindow* window) {
  using Mapped = int (*)(void*);
  static auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  return mapped && mapped(window->GetHandle()) != 0;
}

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::unique_ptr<wxSingleInstanceChecker> checker;
    ASSERT_TRUE(zobrin::prepare_application(*wxTheApp, checker));
    wxTheApp->SetExitOnFrameDelete(false);
  }

  MyFrame* open_frame(wxPoint pos = wxPoint(100, 100)) {
    frame_ = new MyFrame(nullptr, wxID_ANY, "Zobrin", pos, wxDefaultSize, zobrin::kMainWindowStyle);
    frame_->Show();
    pump_events(50);
    return frame_;
  }

  void close_frame() {
    if (!frame_) return;
    frame_->Close(true);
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
  ASSERT_EQ(operation->GetMenuItemCount(), 4u);
  EXPECT_TRUE(operation->FindItemByPosition(2)->IsSeparator());
  EXPECT_TRUE(operation->FindItemByPosition(3)->IsCheckable());
  EXPECT_EQ(tools->GetToolsCount(), 5u);
  EXPECT_EQ(tools->GetToolShortHelp(ID_AUTO), "Automatic Mode");
}

TEST_F(WindowTest, ClientAreaIsExactlyThePictureAndFixed) {
  MyFrame* frame = open_frame();
  EXPECT_EQ(frame->status_picture()->GetSize(), wxSize(180, 106));
  EXPECT_EQ(frame->GetClientSize(), wxSize(180, 106));
  EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_EQ(frame->GetTitle(), "Zobrin");
}

TEST_F(WindowTest, HelpTextsNeverReachTheStatusLine) {
  MyFrame* frame = open_frame();
  frame->SetStatusText("blink.hex, 12% used");
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, ID_PROGRAM);
  highlight.SetEventObject(frame);
  frame->ProcessWindowEvent(highlight);
  wxCommandEvent tool_enter(wxEVT_TOOL_ENTER, frame->GetToolBar()->GetId());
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
  for (const auto& c : cases) {
    settings.write_int("pos_x", c.x);
    settings.write_int("pos_y", c.y);
    EXPECT_EQ(zobrin::initial_window_position(settings), c.expected) << c.x << "," << c.y;
  }
  wxConfigBase::Get()->DeleteAll();
  EXPECT_EQ(zobrin::initial_window_position(settings), wxPoint(100, 100));
}

TEST_F(WindowTest, RememberedFileIsReadBackAsItWasWritten) {
  // Directory names may hold characters that look like environment variables.
  zobrin::WxSettings settings;
  const std::string dir = "/tmp/$HOME/${USER}%PATH%/";
  settings.write_string("dir", dir);
  settings.write_string("file", "$blink.hex");
  settings.flush();
  EXPECT_EQ(settings.read_string("dir", ""), dir);
  MyFrame* frame = open_frame();
  EXPECT_EQ(frame->current_dir, wxString::FromUTF8(dir.c_str()));
  EXPECT_EQ(frame->current_file, "$blink.hex");
}

TEST_F(WindowTest, QuitAndCloseSaveThePosition) {
  zobrin::WxSettings settings;
  open_frame(wxPoint(300, 200));
  wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
  frame_->ProcessWindowEvent(quit);
  ASSERT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
  frame_ = nullptr;
  EXPECT_EQ(settings.read_int("pos_x", -1), 300);
  EXPECT_EQ(settings.read_int("pos_y", -1), 200);

  open_frame(wxPoint(420, 330));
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
  wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
  frame->ProcessWindowEvent(quit);
  EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000));
  frame_ = nullptr;
}

TEST_F(WindowTest, ProgressWindowKeepsFittingItsText) {
  MyFrame* frame = open_frame();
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
  int narrow = progress->GetSize().x;
  frame->set_progress_text("Bootloader Update, please wait while the board restarts");
  EXPECT_GT(progress->GetSize().x, narrow);
  frame->set_progress_range(1024);
  frame->set_progress_value(512);
  EXPECT_EQ(gauge->GetRange(), 1024);
  EXPECT_EQ(gauge->GetValue(), 512);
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
  for (wxWindow* child : log_frame->GetChildren())
    if (auto* text = wxDynamicCast(child, wxTextCtrl)) shown = text->GetValue();
  EXPECT_TRUE(shown.StartsWith(wxString(frame_log_text(frame)).BeforeFirst('\n')));
  EXPECT_NE(shown.Find("initialized, showing main window"), wxNOT_FOUND);
  EXPECT_NE(shown.Find("Verbose Info event"), wxNOT_FOUND);
  wxPoint main_pos = frame->GetScreenPosition();
  EXPECT_EQ(log_frame->GetPosition(), wxPoint(main_pos.x, main_pos.y + frame->GetSize().y - 90));
  log_frame->Move(10, 20);
  log_frame->Hide();
  frame->ProcessWindowEvent(verbose);
  pump_events(50);
  EXPECT_TRUE(log_frame->IsShown());
  EXPECT_EQ(log_frame->GetPosition(), wxPoint(10, 20));
}

TEST_F(WindowTest, LogLinesCarryTheTimePrefixAndToolkitErrorsStayInTheLog) {
  MyFrame* frame = open_frame();
  EXPECT_EQ(printf_log("abc\n\n"), 1);
  EXPECT_EQ(printf_log("\r\n"), 0);
  EXPECT_EQ(printf_log("%s", "50% done"), 1);
  EXPECT_EQ(printf_log("remote cmd: %s", "file:caf\xe9.hex"), 1);  // not UTF-8
  wxLogError("toolkit says %s", "no");
  pump_events(50);
  wxArrayString lines = wxSplit(log_text(frame), '\n');
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[0].Matches("??:??:??.???: Zobrin Loader 1.36, begin program")) << lines[0];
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
  wxConfigBase::Get()->Write("dir", demo);
  wxConfigBase::Get()->Write("file", "blink.hex");
  MyFrame* frame = open_frame();
  ASSERT_TRUE(frame->file_readable());
  const wxString blink_status = frame->GetStatusBar()->GetStatusText(0);

  wxArrayString three;
  three.Add(hand + "bad_checksum.hex");
  three.Add(arm + "mk20dx256.hex");
  three.Add(arm + "mk66fx1m0.hex");
  EXPECT_TRUE(frame->DropFiles(three));
  EXPECT_EQ(frame->current_dir, arm);
  EXPECT_EQ(frame->current_file, "mk20dx256.hex");
  EXPECT_TRUE(frame->file_readable());
  EXPECT_EQ(wxConfigBase::Get()->Read("dir"), arm);
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk20dx256.hex");
  const wxString log = frame_log_text(frame);
  EXPECT_NE(log.Find(": drag and drop event, 3 files\n"), wxNOT_FOUND);
  EXPECT_NE(log.Find(": " + wxString("  file: ") + hand + "bad_checksum.hex\n"), wxNOT_FOUND);
  EXPECT_NE(log.Find(": " + wxString("  file: ") + arm + "mk20dx256.hex\n"), wxNOT_FOUND);
  EXPECT_EQ(log.Find("mk66fx1m0"), wxNOT_FOUND);  // the third is not looked at
  const wxString arm_status = frame->GetStatusBar()->GetStatusText(0);
  EXPECT_NE(arm_status, blink_status);

  wxArrayString unreadable;
  unreadable.Add(hand + "bad_checksum.hex");
  unreadable.Add(hand + "no_such_file.hex");
  EXPECT_FALSE(frame->DropFiles(unreadable));
  EXPECT_EQ(frame->current_dir, arm);
  EXPECT_EQ(frame->current_file, "mk20dx256.hex");
  EXPECT_TRUE(frame->file_readable());
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), arm_status);
  EXPECT_EQ(wxConfigBase::Get()->Read("dir"), arm);
  EXPECT_EQ(wxConfigBase::Get()->Read("file"), "mk20dx256.hex");
}

TEST_F(WindowTest, NoticesAreModelessDialogsWithPictureTextAndOk) {
  MyFrame* frame = open_frame();
  zobrin::NoticeId id = frame->show_notice("Auto Mode Disabled", zobrin::auto_disabled_text);
  pump_events(50);
  wxDialog* notice = frame->notice(id);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(on_screen(notice));
  EXPECT_FALSE(notice->IsModal());
  EXPECT_EQ(notice->GetTitle(), "Auto Mode Disabled");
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
  const wxString name = wxString::FromUTF8("bl\xc3\xafnk.hex");
  EXPECT_FALSE(frame->load_file(wxString(ZOBRIN_FIXTURES_DIR) + "/demo/", name));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), name + " (unreadable)");
  EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_AUTO));
}

}  // namespace
