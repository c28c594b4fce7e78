// The loader's side of the control protocol as plain code: framing of one connection's input
// into command lines, the commands and their replies, the status block. The socket glue feeds
// received bytes in and provides a no-wait writer; nothing here knows sockets.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control_protocol.h"
#include "remote_port.h"
#include "wire_names.h"

namespace zobrin {

// Most bytes a connection's input event should read: a peer that floods the port then gets its
// turn like any other socket and cannot hold up the event loop (the rest waits in the kernel,
// which reports the socket readable again).
inline constexpr std::size_t kRemoteReadChunk = 1024;

// A connection's outgoing side. Writes never wait: what the peer cannot take at once is lost.
class RemoteOutput {
 public:
  virtual ~RemoteOutput() = default;
  // Writes up to n bytes without waiting; returns how many were taken.
  virtual std::size_t write(const char* data, std::size_t n) = 0;
};

// One accepted connection: its line buffer and its pending directory.
class RemoteConnection {
 public:
  static constexpr std::size_t kLineBufferSize = 16384;

  RemoteConnection(RemotePort& port, RemoteOutput& out) : port_(port), out_(out) {}
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Writes the greeting.
  void greet();

  // The free part of the line buffer, where the next read should go; empty only while a
  // command runs and the bytes behind it have filled the buffer.
  std::span<char> input_space();
  // Takes n bytes that were just read into input_space() and runs every complete line. Also
  // called while a command runs (a command that opens a modal box lets socket events through):
  // the lines after that command then run at once, in order.
  void input_received(std::size_t n);
  // Copies data into the line buffer piece by piece and runs every complete line (for
  // callers that read elsewhere first).
  void receive(std::string_view data);

  // Runs one command line (without its line feed) and writes its reply.
  void run_command(std::string_view line);
  // Writes the status block in one write: ten lines, eleven once the client asked for the
  // outcome line (before "EOT"); a name that no line holds whole (too long, or with a line
  // feed) is sent empty.
  void send_status();
  // Writes the outcome line on its own, when the client asked with "outcome:tell"; called
  // each time an outcome is recorded.
  void outcome_recorded();

  // Number of text bytes waiting for their line feed.
  std::size_t pending_bytes() const { return count_ - scan_; }
  // The argument of the last "dir:" that no "file:" has used yet, if any.
  const std::optional<std::string>& pending_dir() const { return pending_dir_; }
  // True while the rest of an over-long line is being skipped.
  bool discarding() const { return discarding_; }
  // True while a command of this connection is running (its line stays in the buffer).
  bool running() const { return running_; }
  // How this connection's names travel: the code page until the client asks for UTF-8.
  NameCoding coding() const { return coding_; }
  // True once the client asked for the status block's outcome line.
  bool outcome_line() const { return outcome_line_; }

 private:
  void write(std::string_view text);
  // "outcome:..." as the status block carries it, line feed included.
  std::string outcome_text();
  struct StatusText;
  static void add_status_line(StatusText& text, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  void run_lines();

  RemotePort& port_;
  RemoteOutput& out_;
  std::array<char, kLineBufferSize> buffer_{};
  std::size_t count_ = 0;  // at most kLineBufferSize - 1, the last byte stays free
  std::size_t scan_ = 0;   // bytes at the front already run; moved out when the pass ends
  bool discarding_ = false;
  bool running_ = false;
  std::optional<std::string> pending_dir_;
  NameCoding coding_ = NameCoding::code_page;
  bool outcome_line_ = false;
  std::optional<std::uint32_t> outcome_after_;  // the serial named by "outcome:after:"
  bool outcome_tell_ = false;
};

}  // namespace zobrin
