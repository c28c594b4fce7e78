// The built-in pictures as window-system bitmaps. Only the window program uses this file.
#pragma once
#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace zobrin {

// Adds the toolkit's PNG handler unless it is there already; load_picture needs it.
void register_picture_handler();

// Picture n decoded anew from its PNG bytes; an empty (not Ok) bitmap for n outside 0 to 55
// or when the bytes do not decode.
wxBitmap load_picture(int n);

// The application icon "ZOBRIN" in 16, 32, 48 and 256 pixels, for wxTopLevelWindow::SetIcons.
wxIconBundle app_icon_bundle();

}  // namespace zobrin
