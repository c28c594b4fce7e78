// The utility's main sequence.
#include "post_compile_utility.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "control_names.h"
#include "control_protocol.h"
#include "wire_names.h"

namespace zobrin {

enum class PostCompileUtility::Message {
  usage,
  no_memory,
  no_buffer,
  control_character,
  no_full_path,
  too_long,
  opening_loader,
  no_tools,
  start_problem,
  start_failed,
  start_attempted,
  still_starting,
  no_greeting,
  not_found,
  not_found_hints,
  upgrade,
  upgrade_found,
  comment_failed,
  code_page_lacks,
  busy,
  try_again,
  auto_mode_failed,
  no_directory,
  no_file,
  unreadable,
  no_tools_to_reboot,
  running_reboot,
  reboot_failed,
};

namespace {

using Message = PostCompileUtility::Message;

constexpr const char* kCommentLine = "comment: Halvorix 1.34 - WINDOWS (zobrin_post_compile)\n";
constexpr int kConnectTries = 20;
constexpr int kConnectPauseMs = 100;
constexpr int kAutoOnReplyMs = 8500;
// How long a loader started here that still runs after the tries above is waited for: a slow
// machine (an emulated one takes over 3 s) brings the window up later than they last.
constexpr int kStartingLoaderLimitS = 30;
constexpr const char* kStartingLoaderLimitEnv = "ZOBRIN_LOADER_START_LIMIT";
constexpr int kStartingLoaderLimitMaxS = 3600;

constexpr bool kLogged = true;
constexpr bool kQuiet = false;
constexpr const char* kToolsUnknown = "Tools directory is unknown!\n\n";

// Everything the utility says: where it goes, whether the log gets it, the text as written.
constexpr MessageRow<Message> kRows[] = {
    {Message::usage,
     {Shown::out, kQuiet,
      "\n"
      "zobrin_post_compile - inform the Zobrin Loader of freshly compiled code\n"
      "\n"
      "Usage:\n"
      "   zobrin_post_compile -file=<file> -path=<path> -tools=<toolspath>\n"
      "\n"
      "       <file> - The code to program (without .hex) to your Zobrin board\n"
      "       <path> - The directory where <file.hex> is located\n"
      "       <toolspath> - The directory where the Zobrin Loader is located\n"
      "\n"}},
    {Message::no_memory,
     {Shown::out, kQuiet, "zobrin_post_compile: unable to allocated memory\n\n", support_notice}},
    {Message::no_buffer,
     {Shown::out, kLogged, "Unable to allocate buffer memory, %d bytes\n", support_notice}},
    {Message::control_character,
     {Shown::out, kLogged, "Refusing the %s \"%s\": it holds a control character (0x%02X) (p)\n"}},
    {Message::no_full_path,
     {Shown::out, kLogged, "Unable to find the full path of the directory \"%s\": %s (p)\n"}},
    {Message::too_long,
     {Shown::out, kLogged,
      "Refusing the %s \"%s\": %d bytes long, more than the %d Zobrin Loader can report in its "
      "status (p)\n"}},
    {Message::opening_loader, {Shown::err, kQuiet, "Opening Zobrin Loader...\n"}},
    {Message::no_tools, {Shown::out, kQuiet, kToolsUnknown, support_notice}},
    {Message::start_problem, {Shown::err, kLogged, "zobrin_post_compile: %s\n"}},
    {Message::start_failed,
     {Shown::err, kLogged, "Could not start Zobrin Loader application! (r=%d)\n"}},
    {Message::start_attempted, {Shown::err, kLogged, "  attempted: %s\n"}},
    {Message::still_starting,
     {Shown::nowhere, kLogged,
      "the loader started at pid %ld is still starting; waiting up to %d s"}},
    {Message::no_greeting,
     {Shown::err, kLogged,
      "zobrin_post_compile: the loader started at pid %ld still runs but gave no greeting within "
      "%d s\n"}},
    {Message::not_found, {Shown::err, kLogged, "Unable find Zobrin Loader.  (p)  "}},
    {Message::not_found_hints,
     {Shown::err, kQuiet,
      "Is the Zobrin Loader application running?\n"
      "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n"}},
    {Message::upgrade, {Shown::out, kQuiet, "Please upgrade Zobrin Loader application.  "}},
    {Message::upgrade_found,
     {Shown::out, kLogged, "Found version %s, but the minimum required is %d.%02d.\n"}},
    {Message::comment_failed,
     {Shown::out, kLogged, "Zobrin Loader error responding to comment (p)\n"}},
    {Message::code_page_lacks,
     {Shown::out, kLogged,
      "Refusing the %s \"%s\": Zobrin Loader %s takes names only in the system code page, which "
      "cannot hold it exactly (p)\n"}},
    {Message::busy,
     {Shown::out, kLogged, "Zobrin Loader is currently busy with another operation (p).  "}},
    {Message::try_again,
     {Shown::out, kQuiet, "Please try again in a few seconds, or restart Zobrin Loader.\n"}},
    {Message::auto_mode_failed,
     {Shown::out, kLogged, "Unable to configure Zobrin Loader to Auto mode!\t ", support_notice}},
    {Message::no_directory,
     {Shown::out, kLogged, "Zobrin Loader could not find the directory %s\n"}},
    {Message::no_file, {Shown::out, kLogged, "Zobrin Loader could not find the file %s\n"}},
    {Message::unreadable,
     {Shown::out, kLogged, "Zobrin Loader is unable to read your compiled sketch (p) ",
      support_notice}},
    {Message::no_tools_to_reboot, {Shown::out, kLogged, kToolsUnknown, support_notice}},
    {Message::running_reboot, {Shown::nowhere, kLogged, "Running zobrin_reboot"}},
    {Message::reboot_failed, {Shown::out, kLogged, "Could not run zobrin_reboot utility (r=%d)\n"}},
};

// say indexes the table without a search, so a row out of place would print another message's text
// and read the arguments with the wrong format. This stops the build instead.
static_assert(rows_in_order(kRows), "every message has its row, in the order of the enumeration");

// Seconds, from the environment when it holds a whole number no larger than the maximum.
int starting_loader_limit_s() {
  const char* text = std::getenv(kStartingLoaderLimitEnv);
  if (text == nullptr || *text == '\0' || std::strlen(text) > 4) return kStartingLoaderLimitS;
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kStartingLoaderLimitS;
    value = value * 10 + (*c - '0');
  }
  return value <= kStartingLoaderLimitMaxS ? value : kStartingLoaderLimitS;
}

}  // namespace

PostCompileUtility::PostCompileUtility(ControlClient& client, LaunchHost& host, Clock& clock,
                                       std::FILE* out, std::FILE* err)
    : client_(client), host_(host), clock_(clock), reporter_(client, out, err) {}

// The arguments must fit the row's format in number and type. The format is looked up at run time,
// so callers convert by hand: strings go through c_str(), and sizes are cast to int for %d.
void PostCompileUtility::say(Message message, ...) {
  std::va_list args;
  va_start(args, message);
  reporter_.vreport(kRows[static_cast<std::size_t>(message)].message, args);
  va_end(args);
}

// The common end of reported failures. It is reached before a connection exists, as from
// print_usage in run, and also after run has disconnected, as from hand_over.
int PostCompileUtility::fail_exit() {
  client_.control_disconnect();
  reporter_.flush();
  clock_.sleep_ms(10);
  return 1;
}

// Unlike fail_exit this neither disconnects nor flushes: it writes the client's own account of the
// failure and returns.
int PostCompileUtility::fatal_exit() {
  reporter_.write(client_.fatal_message());
  return 1;
}

int PostCompileUtility::print_usage() {
  say(Message::usage);
  return fail_exit();
}

// control_wait_idle returns false for a broken client as well as for a busy loader. The fatal case
// is sorted out first, since advice to try again would not fit it.
int PostCompileUtility::busy_exit() {
  if (client_.fatal()) return fatal_exit();
  say(Message::busy);
  say(Message::try_again);
  return fail_exit();
}

void PostCompileUtility::tell_start_problem() {
  std::string problem = host_.start_problem();
  if (!problem.empty()) say(Message::start_problem, problem.c_str());
}

int PostCompileUtility::connect_or_start(const PostCompileOptions& o) {
  if (client_.control_connect()) return -1;
  if (client_.fatal()) return fatal_exit();
  say(Message::opening_loader);
  if (o.tools.empty()) {
    say(Message::no_tools);
    return print_usage();
  }
  std::string loader = tool_path(o.tools, "zobrin", host_.path_separator(), host_.program_suffix());
  if (!host_.start_detached(loader)) {
    tell_start_problem();
    say(Message::start_failed, 1);
    say(Message::start_attempted, loader.c_str());
    return fail_exit();
  }
  // The tries keep their times; a listener coming up between two of them is tried at once,
  // once: one that then fails to greet is left to the tries' own pace.
  bool early = true;
  auto try_connect = [&](std::int64_t next_ns) {
    if (client_.control_connect()) return true;
    if (client_.fatal()) return false;
    const std::int64_t left_ms = (next_ns - clock_.monotonic_ns()) / 1'000'000;
    if (left_ms <= 0) return false;
    if (early && client_.control_wait_listener(static_cast<int>(left_ms))) {
      early = false;
      if (client_.control_connect() || client_.fatal()) return !client_.fatal();
    }
    const std::int64_t rest_ms = (next_ns - clock_.monotonic_ns()) / 1'000'000;
    if (rest_ms > 0) clock_.sleep_ms(static_cast<int>(rest_ms));
    return false;
  };
  const std::int64_t tries_from = clock_.monotonic_ns();
  for (int i = 0; i < kConnectTries; ++i) {
    if (try_connect(tries_from + std::int64_t{i + 1} * kConnectPauseMs * 1'000'000)) return -1;
    if (client_.fatal()) return fatal_exit();
  }
  if (const long pid = host_.running_loader_pid(); pid > 0) {
    const int limit_s = starting_loader_limit_s();
    say(Message::still_starting, pid, limit_s);
    const std::int64_t end_ns = clock_.monotonic_ns() + std::int64_t{limit_s} * 1'000'000'000;
    // Its end ends the wait: no greeting can come from it any more.
    while (clock_.monotonic_ns() < end_ns && host_.running_loader_pid() > 0) {
      if (try_connect(clock_.monotonic_ns() + std::int64_t{kConnectPauseMs} * 1'000'000)) return -1;
      if (client_.fatal()) return fatal_exit();
    }
    if (host_.running_loader_pid() > 0) say(Message::no_greeting, pid, limit_s);
  }
  tell_start_problem();
  say(Message::not_found);
  say(Message::not_found_hints);
  return fail_exit();
}

int PostCompileUtility::check_names(const PostCompileOptions& o, std::string& full_dir,
                                    std::string& hex) {
  // A control character would end the command line early (a line feed makes the rest a
  // command of its own) or name another file than the one built.
  const std::pair<const char*, const std::string*> named[] = {
      {"directory", &o.path}, {"file name", &o.file}, {"tools directory", &o.tools}};
  for (const auto& [kind, value] : named) {
    if (int c = first_control_character(*value); c >= 0) {
      say(Message::control_character, kind, shown_name(*value).c_str(), c);
      return fail_exit();
    }
  }
  // The loader's working directory is not ours: it gets the folder in full.
  std::string problem;
  if (!host_.full_directory(o.path, full_dir, problem)) {
    say(Message::no_full_path, o.path.c_str(), problem.c_str());
    return fail_exit();
  }
  if (int c = first_control_character(full_dir); c >= 0) {
    say(Message::control_character, "directory", shown_name(full_dir).c_str(), c);
    return fail_exit();
  }
  const std::string dir = full_dir + host_.path_separator();
  hex =
      hex_file_name(o.file, [&](const std::string& name) { return host_.file_exists(dir + name); });
  if (hex == o.file)
    client_.utility_log("Taking %s: %s.hex does not exist", hex.c_str(), o.file.c_str());
  // What the loader's status cannot give back whole would leave every later client unable
  // to read it.
  for (const auto& [kind, name, max] :
       {std::tuple{"directory", &dir, kStatusDirMax},
        std::tuple{"file name", static_cast<const std::string*>(&hex), kStatusFileMax}}) {
    if (name->size() > max) {
      say(Message::too_long, kind, name->c_str(), static_cast<int>(name->size()),
          static_cast<int>(max));
      return fail_exit();
    }
  }
  return -1;
}

int PostCompileUtility::set_up_loader(const PostCompileOptions& o, const std::string& full_dir,
                                      const std::string& hex, char* command,
                                      std::size_t command_size) {
  if (!client_.control_version_at_least(kMinimumLoaderMajor, kMinimumLoaderMinor)) {
    say(Message::upgrade);
    say(Message::upgrade_found, client_.control_version_text().c_str(), kMinimumLoaderMajor,
        kMinimumLoaderMinor);
    return fail_exit();
  }

  if (!client_.control_send(kCommentLine) || !client_.control_wait_ok()) {
    say(Message::comment_failed);
    return fail_exit();
  }

  // A loader that does not take UTF-8 gets the names in the code page, and only when that holds
  // them exactly: the look-alike of a character it lacks names another folder, or none. Names
  // that are not UTF-8 (Linux's bytes) would be refused on a UTF-8 connection; one in the code
  // page carries them as they are.
  if (is_utf8(full_dir) && is_utf8(hex)) client_.control_use_utf8();
  std::optional<std::string> wire_dir = name_to_wire(full_dir, client_.name_coding());
  std::optional<std::string> wire_hex = name_to_wire(hex, client_.name_coding());
  for (const auto& [kind, name, wire] :
       {std::tuple{"directory", &full_dir, &wire_dir}, std::tuple{"file name", &hex, &wire_hex}}) {
    if (!*wire) {
      say(Message::code_page_lacks, kind, name->c_str(), client_.control_version_text().c_str());
      return fail_exit();
    }
  }

  if (!client_.control_wait_idle()) return busy_exit();

  if (client_.online() && client_.auto_mode()) {
    if (!client_.control_send("auto:off\n") || !client_.control_wait_ok()) {
      say(Message::auto_mode_failed);
      return fail_exit();
    }
  }

  // The same names are sent again when the loader holds them as unreadable: a build empties
  // its folder before it writes the new file, and a loader that looked meanwhile has not read
  // the new one yet. The status carries them as they travel.
  if (!same_directory(client_.dir(), *wire_dir) || client_.file() != *wire_hex ||
      !client_.readable()) {
    std::snprintf(command, command_size, "dir:%s%c\n", wire_dir->c_str(), host_.path_separator());
    if (!client_.control_send(command) || !client_.control_wait_ok()) {
      say(Message::no_directory, o.path.c_str());
      return fail_exit();
    }
    std::snprintf(command, command_size, "file:%s\n", wire_hex->c_str());
    if (!client_.control_send(command) || !client_.control_wait_ok()) {
      say(Message::no_file, o.file.c_str());
      return fail_exit();
    }
    if (!client_.control_wait_idle()) return busy_exit();
    if (!client_.readable()) {
      say(Message::unreadable);
      return fail_exit();
    }
  }

  if (!client_.online() && !client_.auto_mode()) {
    bool sent = client_.control_send("auto:on\n");
    if (sent) client_.control_set_reply_timeout(kAutoOnReplyMs);
    if (!sent || !client_.control_wait_ok()) {
      say(Message::auto_mode_failed);
      return fail_exit();
    }
  }
  return -1;
}

// Entered with the connection already closed by run. When run_reboot returns true, the reboot
// utility's status is passed on whatever it is; false leads to the failure message and status 1.
int PostCompileUtility::hand_over(const PostCompileOptions& o) {
  if (o.tools.empty()) {
    say(Message::no_tools_to_reboot);
    return print_usage();
  }
  std::string reboot =
      tool_path(o.tools, "zobrin_reboot", host_.path_separator(), host_.program_suffix());
  say(Message::running_reboot);
  client_.flush_log();
  // What is still buffered would be lost with this process, or come after the reboot utility's.
  reporter_.flush();
  if (int status = 0; host_.run_reboot(reboot, status)) return status;
  say(Message::reboot_failed, 0);
  return fail_exit();
}

int PostCompileUtility::run(const std::vector<std::string>& args) {
  if (!client_.control_init("post_compile")) return fatal_exit();

  PostCompileOptions o = parse_options(args);
  if (!o.have_file || !o.have_path) return print_usage();

  try {
    o.path = strip_quotes(o.path);
    o.file = strip_quotes(o.file);
    o.tools = strip_quotes(o.tools);
  } catch (const std::bad_alloc&) {
    say(Message::no_memory);
    return fail_exit();
  }

  std::string full_dir, hex;
  if (int status = check_names(o, full_dir, hex); status >= 0) return status;

  const std::size_t command_size = full_dir.size() + o.file.size() + 256;
  std::unique_ptr<char[]> command(new (std::nothrow) char[command_size]);
  if (!command) {
    say(Message::no_buffer, static_cast<int>(command_size));
    return fail_exit();
  }

  if (int status = connect_or_start(o); status >= 0) return status;
  if (int status = set_up_loader(o, full_dir, hex, command.get(), command_size); status >= 0)
    return status;

  client_.control_disconnect();
  if (!o.reboot) return 0;
  return hand_over(o);
}

}  // namespace zobrin
