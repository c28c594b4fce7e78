// The post-compile utility's pieces below its main sequence: options, names and the platform's
// way of starting the loader and handing over to the reboot utility.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zobrin {

struct PostCompileOptions {
  bool have_file = false, have_path = false, have_tools = false;
  std::string file, path, tools;
  bool reboot = false;
};

// Returns the options of the arguments after the program name: each argument compared by
// prefix, unknown ones ignored, a later one overriding an earlier one.
PostCompileOptions parse_options(const std::vector<std::string>& args);

// Returns value without one pair of enclosing double quotes, when it is longer than two bytes
// and both its first and last byte are one; otherwise value unchanged.
std::string strip_quotes(std::string_view value);

// Returns true when a and b name the same directory: each without one trailing "\" or "/",
// both non-empty, byte for byte equal.
bool same_directory(std::string_view a, std::string_view b);

// Returns the name of the HEX file for the file value: file with ".hex" appended, or file
// itself when it already ends in ".hex" (exactly so, case and all), exists(file) is true and
// exists(file + ".hex") is false. A build environment that passes the name with its suffix
// means the file it names; the one with the suffix doubled still wins when it is there.
std::string hex_file_name(std::string_view file,
                          const std::function<bool(const std::string&)>& exists);

// Returns the path of program name in directory tools: joined with separator unless tools
// already ends with it, then suffix appended.
std::string tool_path(std::string_view tools, std::string_view name, char separator,
                      std::string_view suffix);

// Returns arg written so that the Windows C runtime reads it back as that one argument: unchanged
// when it is non-empty and holds no space, tab or double quote; otherwise in double quotes, each
// quote inside escaped with a backslash and each run of backslashes before a quote (or the
// closing one) doubled.
std::string quote_windows_argument(std::string_view arg);

// Returns name fit for a message of one line: each control character written as "\n", "\r",
// "\t" or "\xNN", everything else as it is.
std::string shown_name(std::string_view name);

// The platform's way of naming a folder in full, starting the loader and handing over to the
// reboot utility.
class LaunchHost {
 public:
  virtual ~LaunchHost() = default;
  // The platform's path separator and program suffix ("/" and "" here, "\" and ".exe" on
  // Windows).
  virtual char path_separator() const = 0;
  virtual const char* program_suffix() const = 0;
  // Makes path absolute against this process's working directory (path unchanged when it is
  // absolute already, the working directory itself when it is empty), in the form the command
  // line gave it (the bytes as they are; UTF-8 on Windows). Returns false, with problem saying
  // why, when the working directory is unknown.
  virtual bool full_directory(const std::string& path, std::string& full, std::string& problem) = 0;
  // Returns true when path (in the form full_directory gives) names an existing file that is
  // not a directory.
  virtual bool file_exists(const std::string& path) = 0;
  // Starts the program at path detached from this process, with no arguments, in the caller's
  // working directory. Returns true when it was started.
  virtual bool start_detached(const std::string& path) = 0;
  // Runs the program at path in this process's place, its path the only argument, on this
  // process's console and standard streams. Returns true with its exit status in status, or
  // false when it could not be started. POSIX replaces this process (exec), so the call
  // returns only when that failed. Windows has no such replacement (_execv would end this
  // process with status 0 at once, before the program has said or decided anything): the
  // program runs as a child, waited for.
  virtual bool run_reboot(const std::string& path, int& status) = 0;
  // After start_detached: one line saying why the loader did not start, or did not stay (the
  // system's reason, the loader's exit and its last words), or "" while nothing is known
  // against it.
  virtual std::string start_problem() { return ""; }
  // After start_detached: the process id of the loader it started while that process still
  // runs; 0 once it has ended, or when the platform cannot tell.
  virtual long running_loader_pid() { return 0; }
};

// Returns the host of this platform.
std::unique_ptr<LaunchHost> make_launch_host();

}  // namespace zobrin
