// The monitors as the toolkit reports them; the window manager decides what comes to the front.
#include <wx/display.h>

#include <vector>

#include "desktop.h"

namespace zobrin {

WindowPoint place_on_screen(WindowPoint wanted) {
  std::vector<ScreenRect> monitors;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    wxRect r = wxDisplay(i).GetGeometry();
    if (r.width > 0 && r.height > 0) monitors.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  }
  return keep_on_screen(wanted, monitors);
}

bool bring_to_front(wxTopLevelWindow* window) {
  if (window->IsIconized()) window->Iconize(false);
  if (window->IsActive()) return true;
  window->Raise();
  window->RequestUserAttention();
  return window->IsActive();
}

}  // namespace zobrin
