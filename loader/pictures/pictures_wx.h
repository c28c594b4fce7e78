// The built-in pictures as window-system bitmaps. Only the window program uses this file.
#pragma once
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

namespace zobrin {

// Adds the toolkit's PNG handler unless it is there already; load_picture needs it.
void register_picture_handler();

// Picture n drawn at percent (status_pictures.h), decoded anew from its PNG bytes; an empty (not
// Ok) bitmap for n outside 0 to 55, a scale it is not drawn at, or bytes that do not decode.
wxBitmap load_picture(int n, int percent = 100);

// Picture n at every scale it is drawn at, from which each window takes the one for its screen
// (the 100% one sets the size the window lays it out at); an empty (not Ok) bundle when its
// 100% picture does not decode.
wxBitmapBundle picture_bundle(int n);

// The application icon "ZOBRIN" in 16, 32, 48 and 256 pixels, for wxTopLevelWindow::SetIcons.
wxIconBundle app_icon_bundle();

}  // namespace zobrin
