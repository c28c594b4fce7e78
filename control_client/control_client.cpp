// The control client: finding the loader, line reading with time limits, commands, the status
// block, and the shared log file.
#include "control_client.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client_platform.h"
#include "peer_owner.h"
#include "string_printf.h"

namespace zobrin {
namespace {

// Sizes count one byte that is never handed out: control_read_line returns at most size - 1 bytes,
// so a greeting is cut at 79, a reply at 1023 and a status line at 2047.
constexpr int kGreetingSize = 80;
constexpr int kGreetingTimeoutMs = 5500;
constexpr int kReplySize = 1024;
constexpr int kStatusLineSize = 2048;
// Both status limits apply to each wait for data, not to the whole block; the longer one covers
// the time until the loader starts to answer.
constexpr int kStatusFirstLineMs = 7500;
constexpr int kStatusNextLineMs = 3200;
constexpr int kStatusAttempts = 4;
constexpr int kIdleReads = 6;
constexpr int kListenerProbeMs = 2;
// Counts failed waits within one control_read_line call; successful reads in between do not reset
// it.
constexpr int kWaitErrorsMax = 12;
// A log line, its carriage return and line feed included, is at most this long.
constexpr std::size_t kLogLineSize = 8192;
constexpr std::size_t kTempDirectoryMax = 973;

// The enum value is the bit number: dir (1) gives 2, state (8) gives 256.
constexpr unsigned bit(StatusField f) { return 1u << static_cast<unsigned>(f); }
// The fields a block must have, 510 in all. The outcome is left out because older loaders do not
// send it and their blocks must still count as complete.
constexpr unsigned kAllStatusFields = bit(StatusField::dir) | bit(StatusField::file) |
                                      bit(StatusField::readable) | bit(StatusField::auto_) |
                                      bit(StatusField::online) | bit(StatusField::online_count) |
                                      bit(StatusField::offline_count) | bit(StatusField::state);

}  // namespace

// Opens nothing: the socket library waits for control_init and the log file for the first line.
// The clock is held by reference and must outlive the client.
ControlClient::ControlClient(Clock& clock, ControlClientOptions options)
    : clock_(clock), options_(std::move(options)), socket_(0) {}

// Sockets are closed before the socket library is released. A listener that control_wait_listener
// got and no control_connect took over is still owned here, apart from socket_.
ControlClient::~ControlClient() {
  close_socket();
  if (have_listener_) platform::close_socket(listener_);
  if (log_handle_ >= 0) platform::log_close(log_handle_);
  if (started_) platform::socket_cleanup();
}

// Nothing clears the flag again, so from here on control_connect and control_read_status return
// false at once. A later failure replaces the message.
void ControlClient::set_fatal(std::string message) {
  fatal_ = true;
  fatal_message_ = std::move(message);
}

bool ControlClient::control_init(std::string_view log_tag) {
  // The library is started once however often this is called, to match the single cleanup in the
  // destructor.
  if (!started_) {
    if (!platform::socket_startup()) {
      set_fatal("Error initializing winsock\n");
      return false;
    }
    started_ = true;
  }
  close_socket();
  // Set before the first log line, which already carries the tag.
  log_tag_ = std::string(log_tag);
  utility_log("Begin");
  return true;
}

bool ControlClient::connected() const { return have_socket_; }

// Harmless when repeated. It leaves the buffer and the per-connection flags as they are;
// control_connect resets those for the next connection.
void ControlClient::close_socket() {
  if (!have_socket_) return;
  platform::close_socket(socket_);
  have_socket_ = false;
}

bool ControlClient::control_connect() {
  if (fatal_) return false;
  close_socket();
  for (int port : kRemotePorts) {
    utility_log("Connect attempt to port %d\n", port);
    platform::SocketHandle handle;
    if (port == kRemotePorts[0] && have_listener_) {
      // Connected while the loader was waited for.
      handle = listener_;
      // The handle now belongs to this call. Clearing the flag first keeps the destructor from
      // closing it a second time when a check below rejects it.
      have_listener_ = false;
    } else if (!platform::tcp_socket(handle)) {
      utility_log("Unable to create localhost IPC socket\n");
      if (log_handle_ >= 0) {
        platform::log_flush(log_handle_);
        platform::log_close(log_handle_);
        // Marks the log as closed, so that a later utility_log opens it again instead of writing
        // to a dead handle.
        log_handle_ = -1;
      }
      set_fatal("Unable to create localhost IPC socket\n" + support_notice());
      return false;
    } else if (!platform::connect_loopback(handle, port)) {
      platform::close_socket(handle);
      return false;
    }
    // Any user can listen on a loopback port first: names and commands go only to a program
    // of our own user, and a listener of another one is passed over like a wrong greeting.
    if (std::string refusal = foreign_listener(handle, port); !refusal.empty()) {
      // Closed directly, because the handle is not yet in socket_ and close_socket would not reach
      // it.
      platform::close_socket(handle);
      utility_log("%s", refusal.c_str());
      // Told once: the utility retries the ports while a loader it started comes up.
      if (on_refusal_ && std::find(told_.begin(), told_.end(), refusal) == told_.end()) {
        // Compared by the whole text, which names the port, so refusals on two ports are told
        // separately.
        told_.push_back(refusal);
        on_refusal_(refusal);
      }
      continue;
    }
    socket_ = handle;
    have_socket_ = true;
    // Agreements are made per connection: a new one starts with code page names and no told
    // outcomes until the loader accepts them again.
    coding_ = NameCoding::code_page;
    outcome_told_ = false;
    reply_due_ = false;
    // Nothing of an earlier attempt's bytes belongs to this connection.
    count_ = 0;
    peer_closed_ = false;
    skip_to_lf_ = false;
    utility_log("Connected to port %d\n", port);
    std::string line;
    if (control_read_line(line, kGreetingSize, kGreetingTimeoutMs) &&
        line.compare(0, kLoaderGreetingPrefix.size(), kLoaderGreetingPrefix) == 0) {
      int major = 0, minor = 0;
      // Both numbers must parse: "1.33" after the prefix gives 1 and 33, and what follows is
      // ignored. Otherwise the socket is closed and the next port tried, with the version left
      // unchanged.
      if (std::sscanf(line.c_str() + kLoaderGreetingPrefix.size(), "%d.%d", &major, &minor) == 2) {
        version_major_ = major;
        version_minor_ = minor;
        return true;
      }
    }
    close_socket();
  }
  return false;
}

// Each try takes a new socket and closes it on failure. The time is checked after the try, so even
// a limit of 0 makes one attempt.
bool ControlClient::control_wait_listener(int limit_ms) {
  const std::int64_t deadline = clock_.monotonic_ns() + std::int64_t{limit_ms} * 1'000'000;
  for (;;) {
    if (have_listener_) return true;
    platform::SocketHandle handle;
    if (platform::tcp_socket(handle)) {
      if (platform::connect_loopback(handle, kRemotePorts[0])) {
        listener_ = handle;
        have_listener_ = true;
        return true;
      }
      platform::close_socket(handle);
    }
    const std::int64_t left = deadline - clock_.monotonic_ns();
    if (left <= 0) return false;
    // Rounded up, so that a remainder under a millisecond still sleeps instead of spinning:
    // 1,500,000 ns left gives 2 ms.
    const std::int64_t left_ms = (left + 999'999) / 1'000'000;
    clock_.sleep_ms(static_cast<int>(std::min<std::int64_t>(left_ms, kListenerProbeMs)));
  }
}

// Only a peer proven to be of our own user gets the empty answer; an owner that cannot be
// determined is refused just like another user's.
std::string ControlClient::foreign_listener(std::uintptr_t handle, int port) {
  const PeerUser peer = tcp_peer_user(static_cast<std::intptr_t>(handle));
  switch (peer.owner) {
    case PeerOwner::same_user:
      return {};
    case PeerOwner::other_user:
      return format_text(
          "the program listening on 127.0.0.1:%d belongs to %s, not to you: not the Zobrin "
          "Loader of yours",
          port, peer.who.empty() ? "another user" : peer.who.c_str());
    case PeerOwner::unknown:
      break;
  }
  return format_text(
      "the owner of the program listening on 127.0.0.1:%d cannot be told: not taken for the "
      "Zobrin Loader of yours",
      port);
}

bool ControlClient::control_version_at_least(int major, int minor) const {
  return version_major_ > major || (version_major_ == major && version_minor_ >= minor);
}

std::string ControlClient::control_version_text() const {
  return format_text("%d.%02d", version_major_, version_minor_);
}

// A failed wait (-1) is returned at once, like a readable socket. When polling, the socket is
// looked at before the time, so a limit of 0 still finds data that is already there.
int ControlClient::wait_readable(int limit_ms) {
  if (options_.poll_ms <= 0) return platform::wait_readable(socket_, limit_ms);
  const std::int64_t deadline = clock_.monotonic_ns() + std::int64_t{limit_ms} * 1'000'000;
  for (;;) {
    int r = platform::wait_readable(socket_, 1);
    if (r != 0) return r;
    std::int64_t left = deadline - clock_.monotonic_ns();
    if (left <= 0) return 0;
    std::int64_t left_ms = (left + 999'999) / 1'000'000;
    // The last sleep is shortened to the time left: with poll_ms 5 and 2.3 ms to go it sleeps 3
    // ms.
    clock_.sleep_ms(static_cast<int>(left_ms < options_.poll_ms ? left_ms : options_.poll_ms));
  }
}

// Serves lines from buffer_ first and touches the socket only when no whole line is there; bytes
// after the line stay for the next call. The limit starts anew with each wait, so a line that
// trickles in may take longer than limit_ms altogether.
bool ControlClient::control_read_line(std::string& out, int size, int limit_ms) {
  if (!have_socket_ || size < 1) return false;
  int errors = 0;
  for (;;) {
    if (skip_to_lf_) {
      // The rest of an overlong line that was already handed out.
      void* lf = std::memchr(buffer_, '\n', static_cast<std::size_t>(count_));
      if (lf != nullptr) {
        int p = static_cast<int>(static_cast<char*>(lf) - buffer_) + 1;
        std::memmove(buffer_, buffer_ + p, static_cast<std::size_t>(count_ - p));
        count_ -= p;
        skip_to_lf_ = false;
      } else {
        // No line feed yet: all of this belongs to the overlong line, so it is dropped and the
        // skipping goes on with the next bytes.
        count_ = 0;
      }
    }
    if (!skip_to_lf_) {
      void* lf = std::memchr(buffer_, '\n', static_cast<std::size_t>(count_));
      if (lf != nullptr) {
        int p = static_cast<int>(static_cast<char*>(lf) - buffer_);
        // A line longer than size - 1 is cut, and its rest is dropped together with its line feed.
        // For "Ok\r\n" p is 3, and taking off the carriage return leaves n at 2.
        int n = p < size - 1 ? p : size - 1;
        if (n > 0 && buffer_[n - 1] == '\r') --n;
        out.assign(buffer_, static_cast<std::size_t>(n));
        std::memmove(buffer_, buffer_ + p + 1, static_cast<std::size_t>(count_ - p - 1));
        count_ -= p + 1;
        return true;
      }
      // Without emptying the buffer, receive would be left with no room to read into.
      if (count_ == static_cast<int>(sizeof buffer_)) {
        // A full buffer without a line feed: hand it out as one cut line.
        int n = count_ < size - 1 ? count_ : size - 1;
        out.assign(buffer_, static_cast<std::size_t>(n));
        count_ = 0;
        skip_to_lf_ = true;
        return true;
      }
    }
    // Checked only after the buffer was searched, so whole lines that arrived before the close are
    // still handed out; a last piece without a line feed is not.
    if (peer_closed_) return false;
    int r = wait_readable(limit_ms);
    if (r == 0) return false;
    // Below the maximum, a failed wait still goes on to receive, which may find data or the end of
    // the connection. A receive of -1 simply leads to another wait.
    if (r < 0 && ++errors >= kWaitErrorsMax) return false;
    long n = platform::receive(socket_, buffer_ + count_,
                               sizeof buffer_ - static_cast<std::size_t>(count_));
    if (n > 0) {
      count_ += static_cast<int>(n);
    } else if (n == 0 || n == -2) {
      // The loader closed the connection: what is buffered is all there will be.
      peer_closed_ = true;
    }
  }
}

bool ControlClient::take_told(const std::string& line) {
  if (!outcome_told_ || line.compare(0, kOutcomeLinePrefix.size(), kOutcomeLinePrefix) != 0)
    return false;
  // Parsed into a separate object: status_ stays untouched, and a line that does not parse leaves
  // the last told outcome in place.
  LoaderStatus told;
  if (parse_status_line(line, told) != StatusField::outcome) return false;
  told_outcome_ = told;
  utility_log("Told outcome = %u %s%s%s\n", told.outcome_serial, told.outcome.c_str(),
              told.outcome_reason.empty() ? "" : " ", told.outcome_reason.c_str());
  return true;
}

// Never blocks, since the waits have a limit of 0. It first fills the buffer as far as there is
// room, then goes through its whole lines.
void ControlClient::take_told_lines() {
  while (have_socket_ && !peer_closed_ && count_ < static_cast<int>(sizeof buffer_) &&
         platform::wait_readable(socket_, 0) == 1) {
    long n = platform::receive(socket_, buffer_ + count_,
                               sizeof buffer_ - static_cast<std::size_t>(count_));
    if (n == 0 || n == -2) peer_closed_ = true;
    if (n <= 0) break;
    count_ += static_cast<int>(n);
  }
  // Whole lines: the told outcomes are kept, anything else is stale; a line still arriving
  // stays for the next read.
  int start = 0;
  for (;;) {
    const void* lf = std::memchr(buffer_ + start, '\n', static_cast<std::size_t>(count_ - start));
    if (lf == nullptr) break;
    const int end = static_cast<int>(static_cast<const char*>(lf) - buffer_);
    std::string line(buffer_ + start, static_cast<std::size_t>(end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // While skipping, the first piece is the tail of an overlong line and must not be parsed; the
    // line after it is a normal one again.
    if (!skip_to_lf_) take_told(line);
    skip_to_lf_ = false;
    start = end + 1;
  }
  // A full buffer without any line feed is dropped whole, or nothing more could be received.
  if (start == 0 && count_ == static_cast<int>(sizeof buffer_)) start = count_;
  std::memmove(buffer_, buffer_ + start, static_cast<std::size_t>(count_ - start));
  count_ -= start;
}

void ControlClient::control_drain() {
  // Told outcomes among what waits are not stale: they are what the utility waits for.
  if (outcome_told_) {
    take_told_lines();
    return;
  }
  char junk[256];
  while (have_socket_ && !peer_closed_ && platform::wait_readable(socket_, 0) == 1) {
    long n = platform::receive(socket_, junk, sizeof junk);
    // Remembered so that the next control_read_line ends without waiting on a dead connection.
    if (n == 0 || n == -2) peer_closed_ = true;
    if (n <= 0) break;
  }
}

// Draining comes before sending, so that late bytes of an earlier exchange are not read as this
// command's reply. reply_due_ stays set until control_wait_ok reads a reply or a status block
// reaches its end.
bool ControlClient::control_send(std::string_view text) {
  if (!have_socket_) return false;
  utility_log("Sending command: %.*s", static_cast<int>(text.size()), text.data());
  control_drain();
  reply_due_ = true;
  // A partial send counts as a failure; the rest is not sent afterwards.
  return platform::send_once(socket_, text.data(), text.size()) == static_cast<long>(text.size());
}

bool ControlClient::control_use_utf8() {
  // Reset first, so that a request that fails on a connection already using UTF-8 falls back to
  // the code page.
  coding_ = NameCoding::code_page;
  if (!control_send(kUtf8Command) || !control_wait_ok()) {
    utility_log("Names in the system code page");
    return false;
  }
  coding_ = NameCoding::utf8;
  utility_log("Names in UTF-8");
  return true;
}

bool ControlClient::control_ask_outcome(std::optional<std::uint32_t> after) {
  std::string command(after ? kOutcomeAfterKeyword : kOutcomeOnKeyword);
  // The number follows the keyword directly, so any separator has to be part of the keyword's
  // text.
  if (after) command += std::to_string(*after);
  command += '\n';
  return control_send(command) && control_wait_ok();
}

bool ControlClient::control_tell_outcome() {
  // The flag changes only once the reply is in, so on a first request control_wait_ok takes the
  // first line as the reply, whatever it is. A repeated request that fails turns telling off.
  outcome_told_ = control_send(std::string(kOutcomeTellKeyword) + "\n") && control_wait_ok();
  return outcome_told_;
}

bool ControlClient::control_wait_told_outcome(int limit_ms) {
  if (!outcome_told_ || !have_socket_) {
    // Sleeps the full limit, so that callers who use this as their pause, such as
    // control_wait_idle, keep their pace with loaders that tell nothing.
    clock_.sleep_ms(limit_ms);
    return false;
  }
  const std::int64_t deadline = clock_.monotonic_ns() + std::int64_t{limit_ms} * 1'000'000;
  std::string line;
  for (;;) {
    const std::int64_t left = deadline - clock_.monotonic_ns();
    if (left <= 0) return false;
    // Recomputed for each line, so that unrelated lines, which are dropped, do not start the limit
    // over.
    const int left_ms = static_cast<int>((left + 999'999) / 1'000'000);
    if (!control_read_line(line, kStatusLineSize, left_ms)) {
      // A closed connection is for the next status read to tell; a socket that fails to wait
      // must not turn the pause into a busy loop.
      const std::int64_t rest = deadline - clock_.monotonic_ns();
      if (!peer_closed_ && rest > 0) clock_.sleep_ms(static_cast<int>(rest / 1'000'000));
      return false;
    }
    if (take_told(line)) return true;
  }
}

void ControlClient::control_set_reply_timeout(int ms) { reply_timeout_ms_ = ms; }

bool ControlClient::control_wait_ok() {
  int limit = reply_timeout_ms_;
  // Cleared before anything can return, so the special limit is spent even without a connection
  // and never reaches a later command.
  reply_timeout_ms_ = 0;
  if (limit <= 0) limit = kDefaultReplyTimeoutMs;
  if (!have_socket_) return false;
  std::string line;
  // An outcome told meanwhile is not the reply.
  do {
    if (!control_read_line(line, kReplySize, limit)) return false;
  } while (take_told(line));
  // Any reply settles the debt, an error one too; after a timeout it stays open and
  // control_disconnect allows for a late answer.
  reply_due_ = false;
  return line == reply_line(kReplyOk);
}

// Fills status_ directly, line by line, so a failed read leaves a mix: numbers are zeroed first,
// while dir and file keep their old text until their lines come. As state 0 also means idle,
// status() is to be relied on only after a read that returned true.
bool ControlClient::read_status_once() {
  status_.readable = 0;
  status_.auto_ = 0;
  status_.online = 0;
  status_.online_count = 0;
  status_.offline_count = 0;
  status_.state = 0;
  status_.has_outcome = false;
  control_drain();
  utility_log("Sending status request");
  reply_due_ = true;
  // The result is not looked at: a failed send shows as a missing answer in the reads below.
  platform::send_once(socket_, "status\n", 7);
  unsigned seen = 0;
  int limit = kStatusFirstLineMs;
  std::string line;
  for (;;) {
    if (!control_read_line(line, kStatusLineSize, limit)) return false;
    // Told before the block began (the loader writes a block in one piece).
    if (seen == 0 && take_told(line)) continue;
    limit = kStatusNextLineMs;
    // Once a field has been seen, an outcome line belongs to the block and goes into status_, not
    // into told_outcome_.
    StatusField f = parse_status_line(line, status_);
    switch (f) {
      case StatusField::readable:
        utility_log("Receive status readable = %d\n", status_.readable);
        break;
      case StatusField::auto_:
        utility_log("Receive status auto = %d\n", status_.auto_);
        break;
      case StatusField::online:
        utility_log("Receive status online = %d\n", status_.online);
        break;
      case StatusField::online_count:
        // The log has always shown the counters signed.
        utility_log("Receive status online_count = %d\n", static_cast<int>(status_.online_count));
        break;
      case StatusField::offline_count:
        utility_log("Receive status offline_count = %d\n", static_cast<int>(status_.offline_count));
        break;
      case StatusField::state:
        utility_log("Receive status state = %d\n", status_.state);
        break;
      case StatusField::dir:
        utility_log("Receive status dir = %s\n", status_.dir.c_str());
        break;
      case StatusField::file:
        utility_log("Receive status file = %s\n", status_.file.c_str());
        break;
      case StatusField::outcome:
        utility_log("Receive status outcome = %u %s %s\n", status_.outcome_serial,
                    status_.outcome.c_str(), status_.outcome_reason.c_str());
        break;
      case StatusField::eot:
        utility_log("Receive status EOT\n");
        reply_due_ = false;
        // An end marker with fields missing fails the attempt. Extra bits do no harm: with an
        // outcome seen is 1022, and 1022 & 510 is still 510.
        return (seen & kAllStatusFields) == kAllStatusFields;
      case StatusField::none:
        break;
    }
    if (f != StatusField::none) seen |= bit(f);
  }
}

bool ControlClient::control_read_status() {
  if (!have_socket_ || fatal_) return false;
  // A loader that stays connected but silent costs 4 waits of 7500 ms and 3 pauses of 10 ms, about
  // 30 seconds, before the failure turns fatal.
  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    if (attempt > 0) clock_.sleep_ms(10);
    if (read_status_once()) return true;
    // A closed window, not a fault: asking again would bring nothing.
    if (peer_closed_) {
      // Both utilities' log tags are their names without "zobrin_".
      const std::string closed = format_text(
          "The Zobrin Loader closed while zobrin_%s waited for it.  (tpc)", log_tag_.c_str());
      utility_log("%s", closed.c_str());
      set_fatal(closed + "\n");
      return false;
    }
  }
  set_fatal("Error reading Zobrin Loader status!  (tpc)" + support_notice());
  return false;
}

// The pause follows every busy read, the last one included, so six busy answers add up to 300 ms
// of pauses besides the reads themselves.
bool ControlClient::control_wait_idle() {
  for (int i = 0; i < kIdleReads; ++i) {
    if (!control_read_status()) return false;
    if (status_.state == kIdleState) return true;
    if (control_wait_told_outcome(50)) return false;
  }
  return false;
}

// Without a connection it returns at once and does not flush the log either.
void ControlClient::control_disconnect() {
  if (!have_socket_) return;
  utility_log("Disconnect");
  // A reply still on its way is let in and drained, so that closing does not reset the
  // connection under it; with every reply read, nothing is left to wait for.
  if (reply_due_) clock_.sleep_ms(10);
  control_drain();
  platform::shutdown_both(socket_);
  close_socket();
  flush_log();
}

void ControlClient::flush_log() {
  if (log_handle_ >= 0) platform::log_flush(log_handle_);
}

std::string ControlClient::log_path() const {
  std::string dir =
      options_.log_dir.empty() ? platform::temp_directory(kTempDirectoryMax) : options_.log_dir;
  if (dir.empty()) return "";
  // The name brings its own slash: "/tmp" gives "/tmp/zobrin_reboot_log.txt".
  return dir + std::string(kUtilityLogName);
}

bool ControlClient::open_log() {
  std::string path = log_path();
  if (path.empty()) return false;
  // The size limit is applied only on opening, so the file may grow past it while it stays open.
  log_handle_ = platform::log_open(path, kUtilityLogLimit);
  return log_handle_ >= 0;
}

void ControlClient::utility_log(const char* format, ...) {
  if (log_handle_ < 0 && !open_log()) return;
  const std::int64_t wall = clock_.wall_ns();
  std::tm tm{};
  platform::local_time(wall, tm);
  std::int64_t ms = (wall / 1'000'000) % 1000;
  // The remainder is negative for times before 1970: -1 ms becomes 999.
  if (ms < 0) ms += 1000;
  char hms[16];
  if (std::strftime(hms, sizeof hms, "%H:%M:%S", &tm) == 0) hms[0] = '\0';

  std::string line = format_text("%s.%03d %s: ", hms, static_cast<int>(ms), log_tag_.c_str());
  va_list args;
  va_start(args, format);
  line += vformat_text(format, args);
  va_end(args);
  // The line buffer keeps one byte for its terminating zero; what does not fit is cut before
  // the trailing line breaks are taken off.
  if (line.size() > kLogLineSize - 1) line.resize(kLogLineSize - 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A message too long for the line is cut, so that the line still ends properly.
  if (line.size() > kLogLineSize - 2) line.resize(kLogLineSize - 2);
  // At most 8190 bytes remain before this, so the finished line stays within 8192.
  line += "\r\n";
  // The result is ignored, so a failed write loses the line but does not disturb the operation
  // being logged.
  platform::log_write(log_handle_, line.data(), line.size());
}

}  // namespace zobrin
