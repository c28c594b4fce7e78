// The system's own monitor and foreground calls.
#include <windows.h>

#include "desktop.h"

namespace zobrin {

WindowPoint place_on_screen(WindowPoint wanted) {
  const POINT corner{wanted.x, wanted.y}, far_corner{wanted.x + 180, wanted.y + 100};
  if (MonitorFromPoint(corner, MONITOR_DEFAULTTONULL) &&
      MonitorFromPoint(far_corner, MONITOR_DEFAULTTONULL))
    return wanted;
  HMONITOR nearest = MonitorFromPoint(corner, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!nearest || !GetMonitorInfoW(nearest, &info)) return {100, 100};
  // The full rectangle, not the work area.
  const RECT& r = info.rcMonitor;
  return {(r.left + r.right) / 2 - 90, (r.top + r.bottom) / 2 - 50};
}

// A 64-bit program runs on NT 5.2 or later only, so the foreground lock is always there to be
// worked around.
bool bring_to_front(wxTopLevelWindow* window) {
  if (window->IsIconized()) window->Iconize(false);
  HWND hwnd = static_cast<HWND>(window->GetHWND());
  HWND foreground = GetForegroundWindow();
  if (foreground == hwnd) return true;

  const DWORD ours = GetWindowThreadProcessId(hwnd, nullptr);
  const DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  if (theirs != 0 && AttachThreadInput(theirs, ours, TRUE)) {
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    AttachThreadInput(theirs, ours, FALSE);
    if (GetForegroundWindow() == hwnd) return true;
  }
  DWORD saved = 0;
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(0),
                        SPIF_SENDWININICHANGE | SPIF_UPDATEINIFILE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                        reinterpret_cast<void*>(static_cast<UINT_PTR>(saved)),
                        SPIF_SENDWININICHANGE | SPIF_UPDATEINIFILE);
  return GetForegroundWindow() == hwnd;
}

}  // namespace zobrin
