// main() for test programs that need the window toolkit: a bare application object, a failed
// toolkit assertion reported as a test failure instead of a modal dialog.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include "wx_test_support.h"

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void report_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " in " << func.utf8_string()
                << " at " << file.utf8_string() << ":" << line << ": " << msg.utf8_string();
}

}  // namespace

namespace zobrin::test {

void pump_events(int ms) {
  wxStopWatch watch;
  do {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    wxMilliSleep(1);
  } while (watch.Time() < ms);
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  wxStopWatch watch;
  while (!done()) {
    if (watch.Time() > timeout_ms) return false;
    pump_events(5);
  }
  return true;
}

}  // namespace zobrin::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "cannot start the window toolkit (no display?)\n");
    return 1;
  }
  wxSetAssertHandler(report_assert);
  // Toolkit messages logged while no window's log is active go to standard error, never into
  // a modal box that would hang the run.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  // Timers, sockets and window events are dispatched only while an event loop is active.
  wxGUIEventLoop loop;
  wxEventLoopActivator activate(&loop);
  int status = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
