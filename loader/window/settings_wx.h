// The settings seam over the toolkit's process-wide settings store.
#pragma once
#include <string>
#include <vector>

#include "settings.h"

class wxConfigBase;

namespace zobrin {

class WxSettings : public Settings {
 public:
  long read_int(const std::string& key, long fallback) override;
  std::string read_string(const std::string& key, const std::string& fallback) override;
  void write_int(const std::string& key, long value) override;
  void write_string(const std::string& key, const std::string& value) override;
  void flush() override;
};

// Creates the loader's settings store ("zobrin" by "Norv"; on Linux the file zobrin.conf in the
// XDG configuration directory) and installs it as the toolkit's global one.
void install_settings_store();

// Writes the store's pending changes so that a process killed meanwhile leaves either the old
// settings or the new ones, never a part. A write that fails is a line of the verbose log.
void flush_settings_store(wxConfigBase& config);

// Lines for the verbose log about the store (a settings file that could not be read, and what
// became of it), noted while the store is installed, before the log exists. Each line is
// handed out once; the main window logs them.
void note_settings(std::string line);
std::vector<std::string> take_settings_notes();

}  // namespace zobrin
