// The settings store here: the toolkit's per-user file in the XDG configuration directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>

#include "settings_wx.h"

namespace zobrin {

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

void flush_settings_store(wxConfigBase& config) {
  if (auto* file = dynamic_cast<wxFileConfig*>(&config))
    save_whole(*file);
  else
    config.Flush();
}

}  // namespace zobrin
