/*
 * Settings go straight to the toolkit's global store, looked up afresh on each access, so the
 * settings object holds no state; with no store installed, reads give the fallback and writes do
 * nothing. Notes wait in a separate list until the log can take them.
 */
#include "settings_wx.h"

#include <wx/config.h>

#include <utility>

namespace zobrin {

namespace {

std::vector<std::string>& settings_notes() {
  static std::vector<std::string> notes;
  return notes;
}

}  // namespace

void note_settings(std::string line) { settings_notes().push_back(std::move(line)); }

std::vector<std::string> take_settings_notes() {
  std::vector<std::string> taken;
  // The swap leaves the shared list empty, so a second call returns nothing until a new note
  // comes.
  taken.swap(settings_notes());
  return taken;
}

long WxSettings::read_int(const std::string& key, long fallback) {
  // The false keeps the toolkit from creating a default store of its own when none is set.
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
  wxConfigBase* config = wxConfigBase::Get(false);
  if (config) flush_settings_store(*config);
}

}  // namespace zobrin
