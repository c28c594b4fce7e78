// One control-port connection fed arbitrary bytes in arbitrary segments, the way socket events
// deliver them, over a loader whose state moves between segments. After every segment the
// line buffer holds less than its size; every write is one whole reply of the protocol or the
// status block for the loader's state at that moment; every complete line gets exactly one.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "control_names.h"
#include "control_protocol.h"
#include "fuzz_segments.h"
#include "remote_connection.h"
#include "remote_port.h"
#include "wire_names.h"

namespace {

using zobrin::RemoteConnection;

class Port : public zobrin::RemotePort {
 public:
  explicit Port(zobrin::fuzz::Segments& s) : segments(s) {}
  void log(std::string_view) override {}
  zobrin::RemoteSnapshot snapshot() override {
    zobrin::RemoteSnapshot s;
    s.dir = dir;
    s.file = file;
    s.readable = readable_;
    s.auto_mode = auto_;
    s.online = online_;
    s.online_count = online_count_;
    s.offline_count = offline_count_;
    s.state = state_;
    s.idle = state_ == 0;
    return s;
  }
  bool load_file(const std::string& d, const std::string& f) override {
    if (state_ != 0) std::abort();  // a reload while an operation writes the image
    // Only names that need no working directory and that the status block gives back whole.
    if (d.empty() || d[0] != '/' || d.size() > 1018 || f.size() > 1017) std::abort();
    dir = d;
    file = f;
    readable_ = !f.empty() && f[0] == 'r';
    return readable_;
  }
  void remember_file() override {
    if (!readable_) std::abort();
  }
  void set_auto_mode(bool on) override { auto_ = on; }
  void update_command_states() override {}
  int code_size() override { return code_size_; }
  std::string outcome(std::optional<std::uint32_t>) override { return "0 none"; }
  void start_program() override {
    if (state_ != 0 || !readable_ || !online_) std::abort();
    state_ = 1;
    // A modal box during the start lets the connection's next input through.
    if (nested && segments.draw() % 4 == 0) nested();
  }
  // Moves the loader along between segments, as boards and operations would.
  void wander() {
    const std::uint64_t d = segments.draw();
    if (d % 3 == 0) state_ = state_ ? 0 : static_cast<int>(1 + d % 7);
    if (d % 5 == 0) {
      online_ = !online_;
      (online_ ? online_count_ : offline_count_) += 1 + static_cast<std::uint32_t>(d >> 60);
    }
    if (d % 11 == 0) code_size_ = static_cast<int>(d >> 33);
  }

  zobrin::fuzz::Segments& segments;
  std::string dir, file;
  bool readable_ = false, auto_ = false, online_ = false;
  std::uint32_t online_count_ = 0, offline_count_ = 0;
  int state_ = 0, code_size_ = 64512;
  std::function<void()> nested;
};

std::string status_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string status_line(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The loader holds only names it took, and those fit: no line is ever cut.
  if (n < 0 || n > 1023) std::abort();
  return std::string(line, static_cast<std::size_t>(n));
}

class Output : public zobrin::RemoteOutput {
 public:
  explicit Output(Port& p) : port(p) {}
  std::size_t write(const char* data, std::size_t n) override {
    const std::string_view text(data, n);
    ++writes;
    if (writes == 1) {
      if (text != zobrin::kRemoteGreeting) std::abort();
      return n;
    }
    ++replies;
    for (std::string_view r :
         {zobrin::kReplyOk, zobrin::kReplyUnreadable, zobrin::kReplyNoDir, zobrin::kReplyNotIdle,
          zobrin::kReplyNotReadable, zobrin::kReplyUnknown, zobrin::kRemoteTooLongReply,
          zobrin::kReplyDirNotAbsolute, zobrin::kReplyDirTooLong, zobrin::kReplyFileTooLong,
          zobrin::kReplyOutcomeNumber, zobrin::kReplyNameNotText})
      if (text == r) return n;
    // A connection that said utf8:on gets a name that is not UTF-8 (one taken before it said
    // so) as an empty value.
    const bool utf8 = connection != nullptr && connection->coding() == zobrin::NameCoding::utf8;
    const auto shown = [&](const std::string& name) {
      return utf8 && !zobrin::is_utf8(name) ? std::string() : name;
    };
    const std::string want =
        status_line("dir:%s\n", shown(port.dir).c_str()) +
        status_line("file:%s\n", shown(port.file).c_str()) +
        status_line("readable:%d\n", port.readable_ ? 1 : 0) +
        status_line("auto:%d\n", port.auto_ ? 1 : 0) +
        status_line("online:%d\n", port.online_ ? 1 : 0) +
        status_line("online_count:%u\n", port.online_count_) +
        status_line("offline_count:%u\n", port.offline_count_) +
        status_line("state:%d\n", port.state_) + status_line("code_size:%d\n", port.code_size_) +
        (connection != nullptr && connection->outcome_line() ? "outcome:0 none\n" : "") + "EOT\n";
    if (text != want) std::abort();
    return n;
  }
  Port& port;
  const RemoteConnection* connection = nullptr;  // whose status blocks these are
  int writes = 0;
  long replies = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zobrin::fuzz::Segments segments(data, size);
  Port port(segments);
  Output out(port);
  RemoteConnection connection(port, out);
  out.connection = &connection;
  connection.greet();

  long lines = 0;
  std::size_t line_length = 0, longest = 0;
  bool dropped = false;
  auto deliver = [&](std::string_view piece) {
    for (char c : piece) {
      if (c == '\n') {
        ++lines;
        line_length = 0;
      } else if (++line_length > longest) {
        longest = line_length;
      }
    }
    if (segments.draw() % 2) {
      connection.receive(piece);
      return;
    }
    // As the socket glue does: read into the free space, at most a chunk at a time.
    while (!piece.empty()) {
      const std::span<char> space = connection.input_space();
      if (space.empty()) {
        dropped = true;
        return;
      }
      const std::size_t n = std::min({space.size(), piece.size(), zobrin::kRemoteReadChunk});
      std::memcpy(space.data(), piece.data(), n);
      piece.remove_prefix(n);
      connection.input_received(n);
    }
  };
  int depth = 0;
  port.nested = [&] {
    if (depth > 0) return;
    ++depth;
    deliver(segments.next());
    --depth;
  };

  for (std::string_view piece = segments.next(); !piece.empty(); piece = segments.next()) {
    deliver(piece);
    if (connection.pending_bytes() > RemoteConnection::kLineBufferSize - 1) std::abort();
    if (connection.running()) std::abort();
    port.wander();
  }
  // receive() drops what does not fit while a command runs; only without that, and without a
  // line too long for the buffer, does every line feed stand for one reply.
  if (out.replies > lines) std::abort();
  if (!dropped && longest < RemoteConnection::kLineBufferSize - 1 && out.replies != lines)
    std::abort();
  return 0;
}
