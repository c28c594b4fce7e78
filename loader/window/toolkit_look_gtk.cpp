// GTK 3 hides menu-item images unless its "gtk-menu-images" setting is on, and its own message
// dialogs no longer show an icon; the toolkit's generic dialog draws the theme's icon.
#include <dlfcn.h>
#include <wx/msgdlg.h>
#include <wx/wx.h>

#include "toolkit_look.h"

namespace zobrin {

void adopt_toolkit_look() {
  // GTK is loaded with the toolkit; the two calls are looked up so that no GTK headers are
  // needed to build.
  using GetSettings = void* (*)();
  using SetProperty = void (*)(void*, const char*, ...);
  auto get_settings =
      reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
  auto set_property = reinterpret_cast<SetProperty>(dlsym(RTLD_DEFAULT, "g_object_set"));
  if (!get_settings || !set_property) return;
  if (void* settings = get_settings()) set_property(settings, "gtk-menu-images", 1, nullptr);
}

int message_box(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
  wxGenericMessageDialog dialog(parent, text, caption, style);
  const int answer = dialog.ShowModal();
  return answer == wxID_OK ? wxOK : wxCANCEL;
}

}  // namespace zobrin
