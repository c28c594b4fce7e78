// File tracking: (re)loading the current firmware file, its status-line text, the
// bootloader-upgrade shape, and noticing that the file changed on disk. The window keeps the
// current directory and name and shows the result; nothing here touches a widget.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zobrin {

class LogSink;

// What a reload found; the window puts status_text into status-bar field 0, stores
// file_mtime, hands readable/upgrade_file to the engine (which closes notices and updates the
// commands).
struct ReloadResult {
  bool readable = false;
  bool upgrade_file = false;
  std::string status_text;      // "No file specified", "NAME (unreadable)" (with ": incomplete,
                                // no end-of-file record" or ": empty file" after it when that is
                                // why), "NAME (too large!)", or "NAME, 12% used"
  std::int64_t file_mtime = 0;  // file_mod_time(dir, file) after the reload
  int byte_count = -1;          // read_intel_hex's result; -1 when the reader was not called
};

// Reloads dir + file (joined as they are; dir carries its separator) into the FirmwareImage.
// An empty file name touches nothing ("No file specified"). A missing or inaccessible file
// leaves the image as it was; a reader failure leaves it cleared. code_size gives the effective
// code size, always positive (the caller knows the default for a loader that never saw a
// board); it is called only when the file was read. Logs "File \"%s\". %d bytes, %.0f%% used",
// "File contains data beyond chip size, yikes!", "File appears to be bootloader upgrade".
ReloadResult reload_file(const std::string& dir, const std::string& file,
                         const std::function<int()>& code_size, LogSink& log);

// Whether byte_count and the loaded image have the shape of a bootloader upgrade (32,272 bytes
// with nothing in 0x411-0x1BFF and 0x9600-0xFFFFF, or 30,224 with nothing in 0x411-0x1BFF and
// 0x8F00-0xFFFFF).
bool is_bootloader_upgrade_shape(int byte_count);

// Modification time of the regular file dir/name (a separator is supplied when dir lacks one),
// in nanoseconds of the file system's clock; 0 when either part is empty, when there is no
// regular file of that name, or when its time cannot be had.
// Only equality between two calls means anything.
std::int64_t file_mod_time(const std::string& dir, const std::string& name);

// The file part of a watch tick: true, after logging "file changed", when file is set and its
// modification time differs from file_mtime of the last reload; the caller then reloads.
bool check_file_changed(const std::string& dir, const std::string& file, std::int64_t file_mtime,
                        LogSink& log);

}  // namespace zobrin
