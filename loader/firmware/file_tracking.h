// File tracking: the current firmware file, its (re)loading, its status-line text, the
// bootloader-upgrade shape, and noticing that the file changed on disk. Whoever runs the
// engine holds the current file (in EngineContext); nothing here touches a widget.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "intel_hex.h"

namespace zobrin {

class LogSink;
struct EepromWriterImage;
struct FirmwareImage;

// How the bytes of one part of a file's name are to be read.
enum class NameForm {
  local,      // the local encoding: the form the file readers take
  text_only,  // UTF-8 of a name the local encoding cannot hold (the window's)
};

// The name of a firmware file: its directory and its file name, each as bytes in its form.
struct FileName {
  std::string dir;   // with its trailing separator
  std::string file;  // empty: no file
  NameForm dir_form = NameForm::local;
  NameForm file_form = NameForm::local;

  // The parts as the readers take them and the status block reports them: the bytes as
  // received, empty for a part that has no such form (text_only).
  std::string reported_dir() const { return dir_form == NameForm::text_only ? "" : dir; }
  std::string reported_file() const { return file_form == NameForm::text_only ? "" : file; }
};

// The current firmware file: its name, what the last reload found, and the images it fills.
// The images live as long as the record (the engine holds references to them).
struct CurrentFile {
  CurrentFile();
  // A copy with a writer image of its own (each board of zobrin_cli builds its own); a held
  // file's copy shares its firmware image, which nothing writes again, and any other copy has
  // one of its own.
  CurrentFile(const CurrentFile& other);
  CurrentFile(CurrentFile&& other) noexcept;
  CurrentFile& operator=(const CurrentFile&) = delete;
  CurrentFile& operator=(CurrentFile&&) = delete;
  ~CurrentFile();

  FileName name;
  std::int64_t mtime = 0;  // file_mod_time at the last reload; 0 when it had none
  bool readable = false;
  bool upgrade_file = false;
  std::uint32_t loads = 0;  // reloads so far: tells that one happened
  std::string status_text;  // of the last reload (names in their bytes)
  // Read once: a reload keeps what was read and the file is not watched (zobrin_cli, whose
  // boards all get the program as it was when it started).
  bool held = false;
  // A folder that is not absolute names one in the working directory (zobrin_cli's, which is
  // its user's); elsewhere such a name is unreadable, the working directory being nobody's.
  bool relative_dir_ok = false;
  std::shared_ptr<FirmwareImage> image;       // filled by the reload; see the copy above
  std::unique_ptr<EepromWriterImage> writer;  // built by the ELF cross-check
};

// What a reload found; the caller shows status_text in status-bar field 0.
struct ReloadResult {
  bool readable = false;
  bool upgrade_file = false;
  std::string status_text;      // "No file specified", "NAME (unreadable)" (with ": incomplete,
                                // no end-of-file record" or ": empty file" after it when that is
                                // why), "NAME (too large!)", or "NAME, 12% used"
  std::int64_t file_mtime = 0;  // file_mod_time(dir, file) after the reload
  int byte_count = -1;          // read_intel_hex's result; -1 when the reader was not called
  // Why the file is not readable: the reader's refusal, or "NAME: no such file, or not
  // readable" (kind unreadable) when there was nothing it could open; none when readable.
  std::optional<Error<HexError>> error;
};

// Reloads dir + file (joined as they are; dir carries its separator) into image. An empty file
// name touches nothing ("No file specified"). A missing or inaccessible file leaves the image
// as it was; a reader failure leaves it cleared. code_size gives the effective code size, always
// positive (the caller knows the default for a loader that never saw a board); it is called
// only when the file was read. Logs "File \"%s\". %d bytes, %.0f%% used", "File contains data
// beyond chip size, yikes!", "File appears to be bootloader upgrade".
ReloadResult reload_file(FirmwareImage& image, const std::string& dir, const std::string& file,
                         const std::function<int()>& code_size, LogSink& log);

// MyFrame::ReloadFile's file part: reloads the current file into its image and stores what it
// found (flags, status text, mtime; one more load). A name with a part that is not in the local
// form, or (unless relative_dir_ok) in a folder that is not absolute, is unreadable without
// being opened: "NAME (unreadable)", mtime 0, image untouched. A held file is not read again.
ReloadResult reload_current_file(CurrentFile& current, const std::function<int()>& code_size,
                                 LogSink& log);

// Whether byte_count and the loaded image have the shape of a bootloader upgrade (32,272 bytes
// with nothing in 0x411-0x1BFF and 0x9600-0xFFFFF, or 30,224 with nothing in 0x411-0x1BFF and
// 0x8F00-0xFFFFF).
bool is_bootloader_upgrade_shape(const FirmwareImage& image, int byte_count);

// Modification time of the regular file dir/name (a separator is supplied when dir lacks one),
// in nanoseconds of the file system's clock; 0 when either part is empty, when there is no
// regular file of that name, or when its time cannot be had.
// Only equality between two calls means anything.
std::int64_t file_mod_time(const std::string& dir, const std::string& name);

// The file part of a watch tick: true, after logging "file changed", when file is set and its
// modification time differs from file_mtime of the last reload; the caller then reloads.
bool check_file_changed(const std::string& dir, const std::string& file, std::int64_t file_mtime,
                        LogSink& log);
// The same for the current file; never for a held one.
bool check_file_changed(const CurrentFile& current, LogSink& log);

}  // namespace zobrin
