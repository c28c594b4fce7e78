// The settings store here: the toolkit's per-user file in the XDG configuration directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>

#include "printf_log.h"
#include "settings_wx.h"

namespace zobrin {

namespace {

// Set when a damaged settings file could not be moved out of the way: writing the store would
// replace it, and the user's only copy of what it held with it.
bool keep_user_file = false;

std::string user_file_path() {
  return wxFileConfig::GetLocalFileName("zobrin", wxCONFIG_USE_LOCAL_FILE).utf8_string();
}

// What the toolkit reports while it reads the store. Before the verbose log exists its reports
// go to a target that shows them in a modal box, which would stop the start-up with the
// control port still closed; kept here, they become lines of the verbose log.
class ToolkitReports : public wxLog {
 public:
  ToolkitReports() : previous_(wxLog::SetActiveTarget(this)) {}
  ~ToolkitReports() override { wxLog::SetActiveTarget(previous_); }
  ToolkitReports(const ToolkitReports&) = delete;
  ToolkitReports& operator=(const ToolkitReports&) = delete;
  std::vector<std::string> lines;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level <= wxLOG_Message) lines.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_;
};

// Why the settings file at path cannot be read as the loader's settings, or "" when it can
// (or is not there).
std::string damage_of(const std::string& path, bool& regular_file) {
  regular_file = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a file";
  regular_file = true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error) return std::strerror(read_error);
  // The loader writes UTF-8 text. A file that starts with a UTF-16 byte-order mark the toolkit
  // reads as UTF-16, whatever follows, and without a complaint.
  if (bytes.find('\0') != std::string::npos || bytes.rfind("\xFF\xFE", 0) == 0 ||
      bytes.rfind("\xFE\xFF", 0) == 0)
    return "it holds binary data, not text";
  ToolkitReports reports;
  {
    wxFileConfig probe(wxEmptyString, wxEmptyString, wxString::FromUTF8(path.c_str()),
                       wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    probe.DisableAutoSave();
  }
  if (reports.lines.empty()) return "";
  std::string why = reports.lines.front();
  if (reports.lines.size() > 1)
    why += " (and " + std::to_string(reports.lines.size() - 1) + " more)";
  return why;
}

// Moves the file at path to the first free name of path.bad, path.bad.1, ... path.bad.9; the
// name taken, or "" with the reason in error. A name that is taken is never replaced, so an
// earlier damaged file stays as it was.
std::string move_aside(const std::string& path, std::string& error) {
  for (int i = 0; i < 10; ++i) {
    std::string name = path + ".bad";
    if (i > 0) name += "." + std::to_string(i);
    int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse to replace: a new link fails on a taken name.
      moved = ::link(path.c_str(), name.c_str());
      if (moved == 0 && ::unlink(path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(name.c_str());
        return "";
      }
    }
    if (moved == 0) return name;
    if (errno != EEXIST) {
      error = std::strerror(errno);
      return "";
    }
  }
  error = "every name up to " + path + ".bad.9 is taken";
  return "";
}

// Looks at the user's settings file before the store reads it. A file that cannot be read as
// the loader's settings is left to no one: every key takes its default, and the file is moved
// aside, whole, before the loader writes its settings again.
void check_user_file() {
  const std::string path = user_file_path();
  bool regular_file = false;
  const std::string why = damage_of(path, regular_file);
  if (why.empty()) return;
  std::string note =
      "settings: " + path + " could not be read (" + why + "), the defaults are used";
  if (regular_file) {
    std::string error;
    const std::string kept = move_aside(path, error);
    if (!kept.empty()) {
      note += "; the file is kept as " + kept;
    } else {
      keep_user_file = true;
      note += "; it could not be moved aside (" + error + "), so no settings are saved";
    }
  }
  note_settings(note);
}

// save_whole writes beside the settings file under a name no one gives a file of their own:
// "zobrin.conf.saving-" and mkstemp's six letters or digits, then ".tmp".
constexpr const char* kSavingInfix = ".saving-";
constexpr const char* kSavingSuffix = ".tmp";
constexpr std::size_t kSavingRandom = 6;

std::string saving_template(const std::string& path) {
  return path + kSavingInfix + std::string(kSavingRandom, 'X') + kSavingSuffix;
}

bool is_saving_name(const std::string& name, const std::string& base) {
  const std::string head = base + kSavingInfix, tail = kSavingSuffix;
  if (name.size() != head.size() + kSavingRandom + tail.size() ||
      name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (std::size_t i = head.size(); i < head.size() + kSavingRandom; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// On the coarse clock that stamps file times, so that a file written after the start never
// looks older than it; taken as the program loads.
std::int64_t coarse_now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}
const std::int64_t process_start_ns = coarse_now_ns();

// A loader killed during a save leaves its copy behind. Each is this user's regular file of
// the saver's name, written before this process started: a copy written since is a save under
// way. Links, other users' files and every other name stay as they are.
void remove_stale_saving_copies(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = path.substr(0, slash + 1), base = path.substr(slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  const int list_fd = ::dup(dir_fd);
  DIR* listing = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!listing) {
    if (list_fd >= 0) ::close(list_fd);
    ::close(dir_fd);
    return;
  }
  int removed = 0;
  std::string failed;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_saving_name(name, base)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::int64_t written_ns =
        std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || written_ns >= process_start_ns)
      continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0)
      ++removed;
    else if (failed.empty())
      failed = dir + name + ": " + std::strerror(errno);
  }
  ::closedir(listing);
  ::close(dir_fd);
  if (removed > 0)
    note_settings("settings: removed " + std::to_string(removed) + " unfinished " +
                  (removed == 1 ? "copy" : "copies") + " of " + path +
                  " left by a loader ended during a save");
  if (!failed.empty()) note_settings("settings: could not remove " + failed);
}

// The toolkit replaces its file by removing it and then renaming the new copy into place, so a
// loader killed between the two starts with no settings at all. Written beside it and renamed
// over it, the file is always the old one or the new one, whole. Every call writes the whole
// store, so a write that fails is made good by the next. Returns why it failed, or "".
std::string save_whole(wxFileConfig& config, const std::string& path) {
  wxMemoryOutputStream text;
  if (!config.Save(text)) return "the settings could not be put into text";
  std::vector<char> bytes(text.GetLength());
  text.CopyTo(bytes.data(), bytes.size());
  std::string temp = saving_template(path);
  const int fd = mkstemps(temp.data(), static_cast<int>(std::strlen(kSavingSuffix)));
  if (fd < 0) return std::strerror(errno);
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  int error = 0;
  for (std::size_t at = 0; !error && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n > 0)
      at += static_cast<std::size_t>(n);
    else
      error = n < 0 ? errno : EIO;
  }
  if (::fsync(fd) != 0 && !error) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return std::strerror(error);
  }
  return "";
}

}  // namespace

void install_settings_store() {
  ToolkitReports reports;
  // The XDG layout puts the file in ~/.config (or $XDG_CONFIG_HOME), which the toolkit does not
  // create when it is missing.
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  wxString dir = wxStandardPaths::Get().GetUserConfigDir();
  if (!wxFileName::DirExists(dir)) wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
  keep_user_file = false;
  check_user_file();
  remove_stale_saving_copies(user_file_path());
  // The file store writes nothing unless it is told to use a local file as well. A damaged
  // file that is still in its place is not read again.
  auto* config = new wxConfig("zobrin", "Norv", wxEmptyString, wxEmptyString,
                              keep_user_file ? wxCONFIG_USE_GLOBAL_FILE
                                             : wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
  // Values are paths read back as they were written: "$NAME" in a directory name is part of
  // the name, not a variable.
  config->SetExpandEnvVars(false);
  delete wxConfigBase::Set(config);
  // What is left: the machine-wide file, or the configuration directory itself.
  for (const std::string& line : reports.lines) note_settings("settings: " + line);
}

void flush_settings_store(wxConfigBase& config) {
  auto* file = dynamic_cast<wxFileConfig*>(&config);
  if (!file) {
    config.Flush();
    return;
  }
  const std::string path = user_file_path();
  if (keep_user_file) {
    printf_log("settings: not saved, so that %s stays as it was", path.c_str());
    return;
  }
  const std::string why = save_whole(*file, path);
  if (!why.empty()) printf_log("settings: could not save %s: %s", path.c_str(), why.c_str());
}

}  // namespace zobrin
