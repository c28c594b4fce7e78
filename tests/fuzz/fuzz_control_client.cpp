// The control client reading whatever answers on the control port: greetings, replies and
// status blocks in arbitrary pieces, with refusals and time-outs on the way. It is linked with
// this file's platform layer instead of real sockets. Whatever arrives, the status texts stay
// within their size, every line handed out is within its limit, and every log line stays one
// line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "client_platform.h"
#include "clock.h"
#include "control_client.h"
#include "fuzz_segments.h"
#include "peer_owner.h"

namespace {

zobrin::fuzz::Segments* g_stream = nullptr;
std::string g_piece;  // the rest of the segment being received
bool g_open = false;

zobrin::fuzz::Segments& stream() { return *g_stream; }

}  // namespace

namespace zobrin::platform {

bool socket_startup() { return true; }
void socket_cleanup() {}

bool tcp_socket(SocketHandle& handle) {
  handle = 7;
  return true;
}

bool connect_loopback(SocketHandle, int) {
  // Now and then a port refuses, as when no loader runs.
  g_open = stream().draw() % 8 != 0;
  return g_open;
}

int wait_readable(SocketHandle, int) {
  if (!g_open) std::abort();  // waiting on a socket the client closed
  if (!g_piece.empty() || stream().done()) return 1;
  const std::uint64_t d = stream().draw() % 32;
  if (d == 0) return 0;   // the limit passed
  if (d == 1) return -1;  // the wait failed
  return 1;
}

long receive(SocketHandle, char* data, std::size_t size) {
  if (!g_open) std::abort();
  if (g_piece.empty()) g_piece = std::string(stream().next());
  if (g_piece.empty()) return 0;  // the loader closed the connection
  const std::size_t n = g_piece.size() < size ? g_piece.size() : size;
  std::memcpy(data, g_piece.data(), n);
  g_piece.erase(0, n);
  return static_cast<long>(n);
}

long send_once(SocketHandle, const char* data, std::size_t size) {
  if (!g_open) std::abort();
  const std::string_view sent(data, size);
  if (sent != "status\n" && sent != "comment: fuzz\n" && sent != "auto:on\n") std::abort();
  return static_cast<long>(size);
}

void shutdown_both(SocketHandle) {}
void close_socket(SocketHandle) {
  g_open = false;
  g_piece.clear();  // what was in flight belonged to that connection
}

std::string temp_directory(std::size_t) { return "/fuzz"; }

bool local_time(std::int64_t wall_ns, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(wall_ns / 1'000'000'000);
  return gmtime_r(&t, &out) != nullptr;
}

std::intptr_t log_open(const std::string& path, long long) {
  if (path != "/fuzz/zobrin_reboot_log.txt") std::abort();
  return 3;
}

bool log_write(std::intptr_t, const char* data, std::size_t size) {
  const std::string_view line(data, size);
  if (size < 2 || size > 8192 || line.substr(size - 2) != "\r\n" || line.find('\n') != size - 1)
    std::abort();
  return true;
}
void log_flush(std::intptr_t) {}
void log_close(std::intptr_t) {}

}  // namespace zobrin::platform

namespace zobrin {

// Whose listener answered: mostly our own loader, now and then another user's or one nobody
// can name, which the client must leave without reading or sending anything.
PeerUser tcp_peer_user(std::intptr_t) {
  switch (stream().draw() % 16) {
    case 0:
      return {PeerOwner::other_user, "user other (uid 4242)"};
    case 1:
      return {PeerOwner::unknown, ""};
    default:
      return {PeerOwner::same_user, "user me (uid 1000)"};
  }
}

}  // namespace zobrin

namespace {

void check_status(const zobrin::ControlClient& c) {
  if (c.dir().size() > 1023 || c.file().size() > 1023) std::abort();
  if (c.control_version_text().size() > 31) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zobrin::fuzz::Segments segments(data, size);
  g_stream = &segments;
  g_piece.clear();
  g_open = false;
  zobrin::VirtualClock clock;
  {
    zobrin::ControlClient client(clock);
    if (!client.control_init("fuzz")) std::abort();
    if (client.control_connect()) {
      if (!client.connected()) std::abort();
      check_status(client);
      client.control_send("comment: fuzz\n");
      client.control_wait_ok();
      if (client.control_read_status()) check_status(client);
      if (client.fatal() && client.fatal_message().empty()) std::abort();
      client.control_wait_idle();
      check_status(client);
      client.control_set_reply_timeout(9000);
      client.control_send("auto:on\n");
      client.control_wait_ok();
      std::string line;
      for (int limit : {1, 2, 80, 4097}) {
        if (client.control_read_line(line, limit, 100) &&
            (line.size() > static_cast<std::size_t>(limit - 1) ||
             line.find('\n') != std::string::npos))
          std::abort();
      }
      client.control_disconnect();
      if (client.connected()) std::abort();
    }
  }
  if (g_open) std::abort();  // the client left a connection open
  g_stream = nullptr;
  return 0;
}
