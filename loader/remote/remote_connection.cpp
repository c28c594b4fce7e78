#include "remote_connection.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "control_names.h"
#include "string_printf.h"
#include "wire_names.h"

namespace zobrin {

namespace {

constexpr std::size_t kMaxText = RemoteConnection::kLineBufferSize - 1;
// Every status line is formatted into a buffer of this size and cut to one byte less.
constexpr std::size_t kStatusLineSize = 1024;

// A command's text ends at its first zero byte, as it always has for the peers; the bytes
// after it on the same line are not part of any command.
std::string_view up_to_nul(std::string_view line) {
  const void* nul = std::memchr(line.data(), '\0', line.size());
  return nul ? line.substr(0, static_cast<const char*>(nul) - line.data()) : line;
}

// The reply that refuses names the loader would look up in its own working directory, or
// could not report back whole in the status block; empty when they are taken.
std::string_view refusal(std::string_view dir, std::string_view file) {
  if (!absolute_directory(dir)) return kReplyDirNotAbsolute;
  if (!fits_status_line(dir, kStatusDirMax)) return kReplyDirTooLong;
  if (!fits_status_line(file, kStatusFileMax)) return kReplyFileTooLong;
  return {};
}

// "outcome:after:"'s number: decimal digits only, within 32 bits.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void RemoteConnection::write(std::string_view text) { out_.write(text.data(), text.size()); }

// The lines of the block, at most eleven, laid out as they go on the wire.
struct RemoteConnection::StatusText {
  char bytes[11 * (kStatusLineSize - 1)];
  std::size_t size = 0;
};

void RemoteConnection::add_status_line(StatusText& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = vformat_text(format, args);
  va_end(args);
  const std::size_t len = std::min(line.size(), kStatusLineSize - 1);
  std::memcpy(text.bytes + text.size, line.data(), len);
  text.size += len;
}

void RemoteConnection::greet() { write(kRemoteGreeting); }

std::span<char> RemoteConnection::input_space() {
  return std::span<char>(buffer_.data() + count_, kMaxText - count_);
}

void RemoteConnection::receive(std::string_view data) {
  while (!data.empty()) {
    std::span<char> space = input_space();
    if (space.empty()) return;  // full while a command runs: the rest is dropped
    std::size_t n = std::min(space.size(), data.size());
    std::memcpy(space.data(), data.data(), n);
    data.remove_prefix(n);
    input_received(n);
  }
}

void RemoteConnection::input_received(std::size_t n) {
  n = std::min(n, kMaxText - count_);
  if (running_) {
    // A command's modal box let this input through: its lines run now, after those already
    // waiting, in the pass on the stack's order; that pass moves the buffer when it ends.
    count_ += n;
    run_lines();
    return;
  }
  if (discarding_) {
    // count_ is 0 here: the new bytes are the front of the buffer.
    const void* lf = std::memchr(buffer_.data(), '\n', n);
    if (!lf) return;
    std::size_t rest_at = static_cast<const char*>(lf) - buffer_.data() + 1;
    discarding_ = false;
    write(kRemoteTooLongReply);
    std::memmove(buffer_.data(), buffer_.data() + rest_at, n - rest_at);
    count_ = n - rest_at;
  } else {
    count_ += n;
  }
  run_lines();
}

void RemoteConnection::run_lines() {
  const bool outermost = !running_;
  running_ = true;
  while (scan_ < count_) {
    const char* from = buffer_.data() + scan_;
    const void* lf = std::memchr(from, '\n', count_ - scan_);
    if (!lf) break;
    std::size_t len = static_cast<const char*>(lf) - from;
    // Past this line before it runs: a pass nested in it goes on with the next one.
    scan_ += len + 1;
    run_command(std::string_view(from, len));
  }
  if (!outermost) return;
  running_ = false;
  if (scan_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + scan_, count_ - scan_);
    count_ -= scan_;
    scan_ = 0;
  }
  if (count_ == kMaxText) {
    // A full buffer without a line feed would never make progress again: drop it, skip the
    // rest of this line and answer it once its line feed arrives.
    port_.log("remote cmd longer than 16383 bytes, skipping to its end");
    count_ = 0;
    discarding_ = true;
  }
}

void RemoteConnection::run_command(std::string_view raw) {
  std::string_view line = up_to_nul(raw);
  std::string entry = "remote cmd: \"";
  entry.append(line);
  entry += '"';
  port_.log(entry);

  auto starts = [&](std::string_view keyword) { return line.substr(0, keyword.size()) == keyword; };

  if (starts("dir:")) {
    pending_dir_ = std::string(line.substr(4));
    write(kReplyOk);
  } else if (starts("file:")) {
    if (!pending_dir_) {
      write(kReplyNoDir);
    } else if (!port_.snapshot().idle) {
      // The running operation writes from the loaded image: leave it and the names alone.
      write(kReplyNotIdle);
    } else if (std::string_view refused = refusal(*pending_dir_, line.substr(5));
               !refused.empty()) {
      port_.log("remote file not taken: " + std::string(reply_line(refused)));
      write(refused);
    } else {
      // Read as this connection's encoding; a name it does not hold as text would be some
      // other name once converted.
      std::optional<std::string> dir = name_from_wire(*pending_dir_, coding_),
                                 file = name_from_wire(line.substr(5), coding_);
      pending_dir_.reset();
      if (!dir || !file) {
        port_.log("remote file not taken: " + std::string(reply_line(kReplyNameNotText)));
        write(kReplyNameNotText);
      } else {
        bool readable = port_.load_file(*dir, *file);
        if (readable) port_.remember_file();
        write(readable ? kReplyOk : kReplyUnreadable);
      }
    }
  } else if (starts("comment:")) {
    write(kReplyOk);
  } else if (starts("auto:off")) {
    if (!port_.snapshot().idle) {
      write(kReplyNotIdle);
    } else {
      port_.set_auto_mode(false);
      write(kReplyOk);
      port_.update_command_states();
    }
  } else if (starts("auto:on")) {
    const RemoteSnapshot now = port_.snapshot();
    if (now.auto_mode) {
      write(kReplyOk);
    } else if (!now.idle) {
      write(kReplyNotIdle);
    } else if (!now.readable) {
      write(kReplyNotReadable);
    } else {
      port_.set_auto_mode(true);
      write(kReplyOk);
      if (now.online) {
        port_.start_program();
      } else {
        port_.update_command_states();
      }
    }
  } else if (starts("status")) {
    send_status();
  } else if (starts(kOutcomeOnKeyword)) {
    outcome_line_ = true;
    outcome_after_.reset();
    write(kReplyOk);
  } else if (starts(kOutcomeTellKeyword)) {
    outcome_line_ = true;
    outcome_tell_ = true;
    write(kReplyOk);
  } else if (starts(kOutcomeAfterKeyword)) {
    const std::optional<std::uint32_t> serial =
        decimal_u32(line.substr(kOutcomeAfterKeyword.size()));
    if (!serial) {
      write(kReplyOutcomeNumber);
    } else {
      outcome_line_ = true;
      outcome_after_ = serial;
      write(kReplyOk);
    }
  } else if (starts(kUtf8Keyword)) {
    // From here on this connection's names are UTF-8, both ways; clients that never ask get
    // the code page as before.
    coding_ = NameCoding::utf8;
    write(kReplyOk);
  } else {
    write(kReplyUnknown);
  }
}

void RemoteConnection::send_status() {
  // A name this connection's encoding cannot carry exactly goes out empty; so does one no line
  // holds whole: cut, it would run into the next line and leave the whole block unreadable.
  const RemoteSnapshot now = port_.snapshot();
  std::string dir = name_to_wire(now.dir, coding_).value_or("");
  std::string file = name_to_wire(now.file, coding_).value_or("");
  if (!fits_status_line(dir, kStatusDirMax)) dir.clear();
  if (!fits_status_line(file, kStatusFileMax)) file.clear();
  StatusText text;
  add_status_line(text, "dir:%s\n", dir.c_str());
  add_status_line(text, "file:%s\n", file.c_str());
  add_status_line(text, "readable:%d\n", now.readable ? 1 : 0);
  add_status_line(text, "auto:%d\n", now.auto_mode ? 1 : 0);
  add_status_line(text, "online:%d\n", now.online ? 1 : 0);
  add_status_line(text, "online_count:%u\n", static_cast<unsigned>(now.online_count));
  add_status_line(text, "offline_count:%u\n", static_cast<unsigned>(now.offline_count));
  add_status_line(text, "state:%d\n", now.state);
  add_status_line(text, "code_size:%d\n", port_.code_size());
  // After the fields every client knows.
  if (outcome_line_) add_status_line(text, "%s", outcome_text().c_str());
  add_status_line(text, "EOT\n");
  // One write instead of eleven: the same bytes for a reading peer, an eleventh of the calls
  // for one that has stopped reading.
  out_.write(text.bytes, text.size);
  port_.log("status data sent");
}

std::string RemoteConnection::outcome_text() {
  // A line too long for the status line must lose its end here, never its line break, or the
  // client would read "EOT" as part of it.
  std::string outcome =
      std::string(kOutcomeLinePrefix) + text_to_wire(port_.outcome(outcome_after_), coding_);
  if (outcome.size() > kStatusLineSize - 2) {
    outcome.resize(kStatusLineSize - 2);
    // Nor a character: a UTF-8 peer gets none cut in half.
    while (coding_ == NameCoding::utf8 && !is_utf8(outcome)) outcome.pop_back();
  }
  return outcome + '\n';
}

void RemoteConnection::outcome_recorded() {
  if (outcome_tell_) write(outcome_text());
}

}  // namespace zobrin
