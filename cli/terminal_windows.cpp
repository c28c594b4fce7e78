#include <windows.h>
// windows.h first.
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace zobrin::cli {
namespace {

std::atomic<int> g_state{kInterruptNone};
int g_status = 1;

constexpr char kEndedAtOnce[] =
    "zobrin_cli: interrupted again: ended at once; the current block may be cut\n";
// A closing console ends the process once its handler returns, and at the latest after about
// five seconds: time for the boards to finish their block and the lines to be written.
constexpr DWORD kCloseGraceMs = 4500;

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  int state = kInterruptNone;
  if (g_state.compare_exchange_strong(state, kInterruptAsked) || state == kInterruptAsked) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
      Sleep(kCloseGraceMs);  // the run ends the process before this returns, when it can
    return TRUE;
  }
  if (state == kInterruptNoticed) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (_isatty(_fileno(stderr))) WriteFile(err, "\r\n", 2, &written, nullptr);
    WriteFile(err, kEndedAtOnce, sizeof kEndedAtOnce - 1, &written, nullptr);
  }
  // Not ExitProcess: the other threads may hold the runtime's locks.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_status));
  return TRUE;
}

}  // namespace

bool stdout_is_terminal(int& width) {
  width = 80;
  if (!_isatty(_fileno(stdout))) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) width = columns;
  }
  return true;
}

std::atomic<int>& catch_interrupts(int status) {
  g_status = status;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return g_state;
}

}  // namespace zobrin::cli
