#include "settings_wx.h"

#include <wx/config.h>

#ifndef __WINDOWS__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <wx/fileconf.h>
#include <wx/mstream.h>
#endif

namespace zobrin {

#ifndef __WINDOWS__
namespace {

// The toolkit replaces its file by removing it and then renaming the new copy into place, so a
// loader killed between the two starts with no settings at all. Written beside it and renamed
// over it, the file is always the old one or the new one, whole. Every call writes the whole
// store, so a write that fails is made good by the next.
void save_whole(wxFileConfig& config) {
  wxMemoryOutputStream text;
  if (!config.Save(text)) return;
  std::vector<char> bytes(text.GetLength());
  text.CopyTo(bytes.data(), bytes.size());
  const std::string path =
      wxFileConfig::GetLocalFileName("zobrin", wxCONFIG_USE_LOCAL_FILE).utf8_string();
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace
#endif

long WxSettings::read_int(const std::string& key, long fallback) {
  // Get(false) keeps the toolkit from creating a store of its own when none is installed.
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
  if (!config) return;
#ifndef __WINDOWS__
  if (auto* file = dynamic_cast<wxFileConfig*>(config)) {
    save_whole(*file);
    return;
  }
#endif
  config->Flush();
}

}  // namespace zobrin
