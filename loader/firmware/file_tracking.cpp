#include "file_tracking.h"

#include <cstdio>

#include "control_names.h"
#include "elf_check.h"
#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"
#include "regular_file.h"
#include "string_printf.h"

namespace zobrin {

namespace {

std::string format_percent(double pct) { return format_text("%.0f%%", pct); }

// The existence and access tests: a regular file (or a link to one) is there and may be opened
// for reading. A directory, a FIFO or a device of that name is "no file", and the HEX reader is
// not called for it.
bool can_read(const std::string& path) {
  std::FILE* f = open_regular_file(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

struct UpgradeShape {
  int byte_count;
  std::int32_t second_piece_end;  // nothing from here to 0xFFFFF
};
constexpr UpgradeShape kUpgradeShapes[] = {{32272, 0x9600}, {30224, 0x8F00}};

}  // namespace

CurrentFile::CurrentFile()
    : image(std::make_shared<FirmwareImage>()), writer(std::make_unique<EepromWriterImage>()) {}

CurrentFile::CurrentFile(const CurrentFile& other)
    : name(other.name),
      mtime(other.mtime),
      readable(other.readable),
      upgrade_file(other.upgrade_file),
      loads(other.loads),
      status_text(other.status_text),
      held(other.held),
      relative_dir_ok(other.relative_dir_ok),
      // 2 MiB a board for bytes that never change: a held file is not read again.
      image(other.held ? other.image : std::make_shared<FirmwareImage>(*other.image)),
      writer(std::make_unique<EepromWriterImage>(*other.writer)) {}

CurrentFile::CurrentFile(CurrentFile&& other) noexcept = default;
CurrentFile::~CurrentFile() = default;

bool is_bootloader_upgrade_shape(const FirmwareImage& image, int byte_count) {
  for (const UpgradeShape& s : kUpgradeShapes) {
    if (byte_count == s.byte_count && !image_has_data(image, 0x411, 0x1BFF) &&
        !image_has_data(image, s.second_piece_end, 0xFFFFF)) {
      return true;
    }
  }
  return false;
}

ReloadResult reload_file(FirmwareImage& image, const std::string& dir, const std::string& file,
                         const std::function<int()>& code_size, LogSink& log) {
  ReloadResult r;
  if (file.empty()) {
    r.status_text = "No file specified";
    r.error = Error<HexError>{HexError::unreadable, r.status_text};
    return r;
  }
  const std::string path = dir + file;
  HexResult loaded =
      Error<HexError>{HexError::unreadable, path + ": no such file, or not readable"};
  if (can_read(path)) loaded = load_intel_hex(image, path, log);
  if (!loaded) {
    r.error = loaded.error();
    r.byte_count = static_cast<int>(r.error->kind);
    r.status_text = file + " (unreadable)";
    // A file refused for what it lacks says so: it is most likely still being written.
    switch (r.error->kind) {
      case HexError::incomplete:
        r.status_text += ": incomplete, no end-of-file record";
        break;
      case HexError::empty:
        r.status_text += ": empty file";
        break;
      case HexError::too_big:
        r.status_text +=
            format_text(": too big, over %lld MiB", static_cast<long long>(kHexMaxFileSize >> 20));
        break;
      case HexError::unreadable:
      case HexError::parse_error:
        break;
    }
  } else {
    r.byte_count = *loaded;
    r.readable = true;
    const int cs = code_size();
    const double pct = static_cast<double>(r.byte_count) / cs * 100.0;
    const std::string used = format_percent(pct);
    log.write_line("File \"" + file + "\". " + std::to_string(r.byte_count) + " bytes, " + used +
                   " used");
    if (image_has_data(image, cs, 0xFFFFF)) {
      r.status_text = file + " (too large!)";
      log.write_line("File contains data beyond chip size, yikes!");
    } else {
      r.status_text = file + ", " + used + " used";
    }
    if (is_bootloader_upgrade_shape(image, r.byte_count)) {
      r.upgrade_file = true;
      log.write_line("File appears to be bootloader upgrade");
    }
  }
  r.file_mtime = file_mod_time(dir, file);
  return r;
}

namespace {

// A path the local encoding cannot hold, or (unless allowed) in a folder that is not absolute:
// neither read nor watched.
bool never_opened(const CurrentFile& current) {
  const FileName& n = current.name;
  return !n.file.empty() && (n.file_form != NameForm::local || n.dir_form != NameForm::local ||
                             (!current.relative_dir_ok && !absolute_directory(n.dir)));
}

}  // namespace

ReloadResult reload_current_file(CurrentFile& current, const std::function<int()>& code_size,
                                 LogSink& log) {
  ReloadResult r;
  const FileName& n = current.name;
  if (current.held) {
    r.readable = current.readable;
    r.upgrade_file = current.upgrade_file;
    r.status_text = current.status_text;
    r.file_mtime = current.mtime;
  } else if (never_opened(current)) {
    // A path the local encoding cannot hold cannot be opened, and a folder that is not absolute
    // would be looked up in the loader's working directory, which is nobody's build folder:
    // unreadable, image untouched.
    r.status_text = n.file + " (unreadable)";
    r.error =
        Error<HexError>{HexError::unreadable, n.dir + n.file +
                                                  ": not opened, the name or its folder is not "
                                                  "one this system can open"};
  } else {
    r = reload_file(*current.image, n.dir, n.file, code_size, log);
  }
  current.readable = r.readable;
  current.upgrade_file = r.upgrade_file;
  current.status_text = r.status_text;
  current.mtime = r.file_mtime;
  ++current.loads;
  return r;
}

std::int64_t file_mod_time(const std::string& dir, const std::string& name) {
  if (dir.empty() || name.empty()) return 0;
  return regular_file_mtime(dir, name);
}

bool check_file_changed(const std::string& dir, const std::string& file, std::int64_t file_mtime,
                        LogSink& log) {
  if (file.empty()) return false;
  if (file_mod_time(dir, file) == file_mtime) return false;
  log.write_line("file changed");
  return true;
}

bool check_file_changed(const CurrentFile& current, LogSink& log) {
  const FileName& n = current.name;
  // Such a name's time would be looked up in the working directory: a file there would read
  // as a change at every look.
  if (current.held || never_opened(current)) return false;
  return check_file_changed(n.reported_dir(), n.reported_file(), current.mtime, log);
}

}  // namespace zobrin
