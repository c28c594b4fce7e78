// What the window asks of the toolkit's platform look: pictures on menu items, and message boxes
// that carry their icon.
#pragma once
#include <wx/window.h>

namespace zobrin {

// Once, before the first menu is built.
void adopt_toolkit_look();

// A modal message box over parent, as wxMessageBox takes it (wxOK, wxCANCEL, wxICON_*); returns
// wxOK or wxCANCEL (closing the box counts as cancel).
int message_box(const wxString& text, const wxString& caption, long style, wxWindow* parent);

}  // namespace zobrin
