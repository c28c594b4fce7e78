#include "settings_wx.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace zobrin {

long WxSettings::read_int(const std::string& key, long fallback) {
  wxConfigBase* config = wxConfigBase::Get(false);
  return config ? config->ReadLong(wxString::FromUTF8(key.c_str()), fallback) : fallback;
}

std::string WxSettings::read_string(const std::string& key, const std::string& fallback) {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) return fallback;
  return config->Read(wxString::FromUTF8(key.c_str()), wxString::FromUTF8(fallback.c_str()))
      .utf8_string();
}

void WxSettings::write_int(const std::string& key, long value) {
  if (wxConfigBase* config = wxConfigBase::Get(false))
    config->Write(wxString::FromUTF8(key.c_str()), value);
}

void WxSettings::write_string(const std::string& key, const std::string& value) {
  if (wxConfigBase* config = wxConfigBase::Get(false))
    config->Write(wxString::FromUTF8(key.c_str()), wxString::FromUTF8(value.c_str()));
}

void WxSettings::flush() {
  if (wxConfigBase* config = wxConfigBase::Get(false)) config->Flush();
}

void install_settings_store() {
#ifndef __WINDOWS__
  // The XDG layout puts the file in ~/.config (or $XDG_CONFIG_HOME), which the toolkit does not
  // create when it is missing.
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  wxString dir = wxStandardPaths::Get().GetUserConfigDir();
  if (!wxFileName::DirExists(dir)) wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
#endif
    // The registry store always writes the user's key; the file store writes nothing unless it is
    // told to use a local file as well, so it gets both flags.
#ifdef __WINDOWS__
  const long style = wxCONFIG_USE_GLOBAL_FILE;
#else
  const long style = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE;
#endif
  auto* config = new wxConfig("zobrin", "Norv", wxEmptyString, wxEmptyString, style);
  // Values are paths read back as they were written: "$NAME" or "%NAME%" in a directory name
  // is part of the name, not a variable.
  config->SetExpandEnvVars(false);
  delete wxConfigBase::Set(config);
}

}  // namespace zobrin
