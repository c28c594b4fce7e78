// The desktop calls of the window that differ per platform: where the monitors are, and forcing
// a window to the foreground. One implementation per platform, picked by CMake.
#pragma once
#include <wx/toplevel.h>

#include "window_position.h"

namespace zobrin {

// wanted when both it and (x + 180, y + 100) lie on a monitor; otherwise the position that
// centres the status picture on the monitor nearest to wanted; (100, 100) when no monitor can
// be had.
WindowPoint place_on_screen(WindowPoint wanted);

// Restores the window if minimised and forces it to the foreground; true when it is the
// foreground (active) window now. Off Windows the window manager decides, so the user's
// attention is asked for as well.
bool bring_to_front(wxTopLevelWindow* window);

}  // namespace zobrin
