// The settings store on Windows: the registry, under the user's software key in Norv\zobrin,
// with the machine-wide key of the same path read for values the user's key lacks.
#include <wx/config.h>

#include "settings_wx.h"

namespace zobrin {

void install_settings_store() {
  auto* config =
      new wxConfig("zobrin", "Norv", wxEmptyString, wxEmptyString, wxCONFIG_USE_GLOBAL_FILE);
  // Values are paths read back as they were written: "%NAME%" in a directory name is part of
  // the name, not a variable.
  config->SetExpandEnvVars(false);
  delete wxConfigBase::Set(config);
}

// Each value is its own registry write, already whole when it returns.
void flush_settings_store(wxConfigBase& config) { config.Flush(); }

}  // namespace zobrin
