// Client of the loader's control port, shared by the console utilities, and the utilities'
// shared log file. One ControlClient per process, one connection at a time.
//
// Calling order: control_init; control_connect; any number of control_send (each followed by
// control_wait_ok), control_read_status and control_wait_idle; control_disconnect.
//
// A few failures leave a utility nothing sensible to do (the socket library does not start, no
// socket can be created, four status reads fail). The client never ends the process: the
// operation returns false, fatal() turns true, and fatal_message() holds the exact text the
// utility prints on standard output before it ends with status 1.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "control_protocol.h"
#include "wire_names.h"

namespace zobrin {

// Log file name, appended directly to the temporary directory's text.
inline constexpr std::string_view kUtilityLogName = "/zobrin_reboot_log.txt";

// A log file larger than this is started afresh by the first line of a run.
inline constexpr long long kUtilityLogLimit = 4'194'304;

// Default one-shot time limit of control_wait_ok, in milliseconds.
inline constexpr int kDefaultReplyTimeoutMs = 6500;

// The loader's status block, as the client last received it.
struct LoaderStatus {
  std::string dir;   // at most 1023 bytes
  std::string file;  // at most 1023 bytes
  int readable = 0;
  int auto_ = 0;  // the "auto" field
  int online = 0;
  std::uint32_t online_count = 0;
  std::uint32_t offline_count = 0;
  int state = 0;
  // How the loader's last operation ended ("outcome:" line; loaders before it send none):
  // its serial, its word ("programmed", "rebooted", "refused", "failed", "none") and the reason.
  bool has_outcome = false;
  std::uint32_t outcome_serial = 0;
  std::string outcome;
  std::string outcome_reason;
};

// The fields the status block parser recognises in one line.
enum class StatusField {
  none,
  dir,
  file,
  readable,
  auto_,
  online,
  online_count,
  offline_count,
  state,
  outcome,
  eot
};

// Returns which field the status line (without its line end) carries and stores its value in
// status; StatusField::none for a line that is ignored (code_size, unknown or unparsable lines).
StatusField parse_status_line(std::string_view line, LoaderStatus& status);

// Returns the text printed after an unexpected failure; it ends without a line feed.
std::string support_notice();

struct ControlClientOptions {
  // Directory of the log file; empty means the system's temporary directory.
  std::string log_dir;
  // 0: every wait is one wait of the operating system, limits measured on the clock.
  // > 0: waits poll the socket (each poll waits at most 1 ms of real time) and sleep this many
  // milliseconds on the clock between polls, so a VirtualClock runs multi-second limits quickly.
  int poll_ms = 0;
};

class ControlClient {
 public:
  explicit ControlClient(Clock& clock = system_clock(), ControlClientOptions options = {});
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Starts the socket library (Winsock 2.0 on Windows), sets the log tag, logs "Begin".
  // Returns false (and sets fatal) when the socket library does not start.
  bool control_init(std::string_view log_tag);

  // Finds the loader on kRemotePorts and reads its greeting. A listener that is not of this
  // process's user gets nothing and is passed over, like one with a wrong greeting. Returns
  // true when connected to a loader whose greeting parsed; false when a port refused (no later
  // port is tried) or no port greeted as the loader; false with fatal set when no socket could
  // be created.
  bool control_connect();

  // Tries quietly (nothing logged) every couple of milliseconds, for up to limit_ms, to connect
  // to the first control port, for a loader that is starting. Returns true once a listener took
  // the connection: the next control_connect's first attempt uses it, with all its checks and
  // log lines. False when none listened in time.
  bool control_wait_listener(int limit_ms);

  // tell gets, once each, the line about a listener control_connect passed over because it is
  // not of this user (the shared log has it every time).
  void on_refusal(std::function<void(const std::string&)> tell) { on_refusal_ = std::move(tell); }

  // Returns true while a connection is open.
  bool connected() const;

  // Returns true when the greeting's version is at least major.minor (numbers compared as
  // integers: 1.4 is older than 1.33).
  bool control_version_at_least(int major, int minor) const;

  // Returns the greeting's version as "%d.%02d" (1.4 shows as "1.04").
  std::string control_version_text() const;
  int version_major() const { return version_major_; }
  int version_minor() const { return version_minor_; }

  // Logs the command, discards stale input, sends text in one send. Returns true when all
  // bytes were sent; false without a connection.
  bool control_send(std::string_view text);

  // Asks the loader for UTF-8 names on this connection (kUtf8Command) and waits for the reply.
  // Returns true when it answered "Ok"; false for any other reply ("Err, unknown command" from
  // a loader before it), none in time, or no connection: names then travel in the system's
  // code page, as they always have.
  bool control_use_utf8();
  // How names travel on this connection (wire_names.h); the code page until control_use_utf8.
  NameCoding name_coding() const { return coding_; }

  // Asks for the status block's outcome line on this connection (control_protocol.h): the
  // first outcome recorded after the one numbered after, or without it the newest. Returns true
  // when the loader answered "Ok"; false for any other reply (a loader from before it), none in
  // time, or no connection: the status then carries no outcome, or the one asked for before.
  bool control_ask_outcome(std::optional<std::uint32_t> after = std::nullopt);

  // Asks the loader to tell this connection each outcome as it is recorded (kOutcomeTellKeyword),
  // which also turns the status block's outcome line on. Returns true when it answered "Ok";
  // false otherwise (a loader from before it): control_wait_told_outcome then only waits.
  bool control_tell_outcome();

  // Waits up to limit_ms for an outcome line the loader tells on its own, taking every line
  // that arrives meanwhile. Returns true when one came (told_outcome() holds it); false when the
  // time passed, the connection ended or none is told.
  bool control_wait_told_outcome(int limit_ms);
  // The outcome fields of the last outcome told (has_outcome false until one was).
  const LoaderStatus& told_outcome() const { return told_outcome_; }

  // Sets the time limit of the next control_wait_ok only (0 or less: the default).
  void control_set_reply_timeout(int ms);

  // Returns true when the reply line "Ok" (exactly) arrived in time; false for any other
  // reply, none in time, a closed connection, or no connection.
  bool control_wait_ok();

  // Requests and parses one status block, up to four attempts. Returns true when all eight
  // fields arrived before "EOT"; false without a connection; false with fatal set after four
  // failed attempts, or at once when the loader closed the connection (the message says so).
  bool control_read_status();

  // Up to six status reads until state is 0, 50 ms apart. An outcome told in a pause ends the
  // wait as well: the operation it waited for has ended (false; told_outcome() holds it). Returns
  // true when the loader became idle; false when it stayed busy, or (with fatal set) when a status
  // read failed fatally.
  bool control_wait_idle();

  // Ends the connection (if any) and flushes the log file; first waits 10 ms for an answer still
  // unread, if any.
  void control_disconnect();

  // The status of the last control_read_status.
  const LoaderStatus& status() const { return status_; }
  bool readable() const { return status_.readable != 0; }
  bool auto_mode() const { return status_.auto_ != 0; }
  bool online() const { return status_.online != 0; }
  std::uint32_t online_count() const { return status_.online_count; }
  const std::string& dir() const { return status_.dir; }
  const std::string& file() const { return status_.file; }

  // Appends one line to the shared log file: "%H:%M:%S.mmm tag: " then the message, trailing
  // line ends replaced by one "\r\n". If the file cannot be opened safely nothing is logged
  // (the next call tries again).
  void utility_log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Flushes the log file, if open.
  void flush_log();

  // Returns true after a failure that should end the utility with status 1.
  bool fatal() const { return fatal_; }
  // Returns the text to print on standard output for that failure.
  const std::string& fatal_message() const { return fatal_message_; }

  // Returns the path of the log file this client writes (empty when unknown).
  std::string log_path() const;

  // Reads one line of at most size - 1 bytes within limit_ms per wait into out (line end
  // removed). Returns false when no line came in time, the connection ended or there is none.
  bool control_read_line(std::string& out, int size, int limit_ms);

 private:
  void control_drain();
  // Keeps line as the outcome told last when it is one (told outcomes asked for); true then.
  bool take_told(const std::string& line);
  // What waits on the connection into the buffer, keeping the told outcomes of its whole lines
  // and dropping the rest.
  void take_told_lines();
  void close_socket();
  // Returns "" when the peer of the connected handle is of our user, else the line saying why
  // the listener on port is passed over.
  std::string foreign_listener(std::uintptr_t handle, int port);
  // Returns 1 readable, 0 timed out, -1 failed.
  int wait_readable(int limit_ms);
  bool read_status_once();
  void set_fatal(std::string message);
  bool open_log();

  Clock& clock_;
  ControlClientOptions options_;
  std::uintptr_t socket_;
  bool started_ = false;
  bool have_socket_ = false;
  bool peer_closed_ = false;
  bool skip_to_lf_ = false;
  std::string log_tag_;
  std::intptr_t log_handle_ = -1;
  char buffer_[4096];
  int count_ = 0;
  int reply_timeout_ms_ = 0;
  int version_major_ = 0;
  int version_minor_ = 0;
  NameCoding coding_ = NameCoding::code_page;
  bool outcome_told_ = false;   // the loader tells outcomes on this connection
  bool have_listener_ = false;  // listener_ is connected to the first port, unused yet
  std::uintptr_t listener_ = 0;
  bool reply_due_ = false;  // a command or status request went out and its answer is unread
  LoaderStatus told_outcome_;
  LoaderStatus status_;
  bool fatal_ = false;
  std::string fatal_message_;
  std::function<void(const std::string&)> on_refusal_;
  std::vector<std::string> told_;  // lines given to on_refusal_
};

}  // namespace zobrin
