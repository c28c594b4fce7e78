// The settings store here: the toolkit's per-user file in the XDG configuration directory.
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "settings_wx.h"

namespace zobrin {

void install_settings_store() {
  // The XDG layout puts the file in ~/.config (or $XDG_CONFIG_HOME), which the toolkit does not
  // create when it is missing.
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  wxString dir = wxStandardPaths::Get().GetUserConfigDir();
  if (!wxFileName::DirExists(dir)) wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
  // The file store writes nothing unless it is told to use a local file as well.
  auto* config = new wxConfig("zobrin", "Norv", wxEmptyString, wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
  // Values are paths read back as they were written: "$NAME" in a directory name is part of
  // the name, not a variable.
  config->SetExpandEnvVars(false);
  delete wxConfigBase::Set(config);
}

}  // namespace zobrin
