// Windows shows menu-item pictures and message-box icons natively.
#include <wx/msgdlg.h>

#include "toolkit_look.h"

namespace zobrin {

void adopt_toolkit_look() {}

int message_box(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
  return wxMessageBox(text, caption, style, parent) == wxOK ? wxOK : wxCANCEL;
}

}  // namespace zobrin
