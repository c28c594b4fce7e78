/*
 * Opens a stream socket to the host, over a Unix path or a loopback TCP port, and trades one
 * request line at a time for a reply. connect has to succeed before request, which sends the whole
 * line and then alternates take_reply with recv until a final line turns up. Bytes received beyond
 * that line stay in buffer_, where the next request looks first.
 */
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peer_owner.h"
#include "sim_protocol.h"

namespace zobrin::sim {

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

std::string Client::connect(const std::string& path) {
  sockaddr_un addr{};
  sockaddr_in tcp_addr{};
  if (path.empty()) return "no socket path: set ZOBRIN_SIM to the host's socket";
  const int port = protocol::tcp_port(path);
  if (port < 0) return "not a loopback TCP endpoint: " + path;
  // sun_path also holds the terminating zero, so a path exactly as long as the array is refused
  // too; the memcpy of size() + 1 bytes below relies on this.
  if (port == 0 && path.size() >= sizeof addr.sun_path) return "socket path too long: " + path;
  if (port == 0) {
    const std::string owner = foreign_socket_owner(path);
    if (!owner.empty())
      return "the socket " + path + " belongs to " + owner + ", not to you: not connecting to it";
  }
  fd_ = socket(port > 0 ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr* to = reinterpret_cast<sockaddr*>(&addr);
  socklen_t to_len = sizeof addr;
  if (port > 0) {
    tcp_addr.sin_family = AF_INET;
    tcp_addr.sin_port = htons(static_cast<std::uint16_t>(port));
    tcp_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to = reinterpret_cast<sockaddr*>(&tcp_addr);
    to_len = sizeof tcp_addr;
  } else {
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  }
  if (::connect(fd_, to, to_len) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string e = "no virtual board host on " + path + ": " + std::strerror(errno);
    close(fd_);
    // Back to -1, so that the destructor does not close the descriptor a second time.
    fd_ = -1;
    return e;
  }
  return "";
}

bool Client::request(const std::string& line, std::vector<std::string>& lines, std::string& final) {
  lines.clear();
  std::string out = line + "\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL makes a vanished host an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      final = std::string("err connection lost: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (take_reply(buffer_, lines, final)) return true;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      final = "err the host closed the connection";
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

bool take_reply(std::string& buffer, std::vector<std::string>& lines, std::string& final) {
  std::size_t from = 0;
  for (std::size_t nl; (nl = buffer.find('\n', from)) != std::string::npos; from = nl + 1) {
    std::string l = buffer.substr(from, nl - from);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == "ok" || l.rfind("ok ", 0) == 0 || l == "err" || l.rfind("err ", 0) == 0) {
      buffer.erase(0, nl + 1);
      final = std::move(l);
      return true;
    }
    lines.push_back(std::move(l));
  }
  // Lines already handed over leave the buffer even without a final line: "board a\nok" yields
  // "board a" and keeps "ok" until its line feed arrives.
  buffer.erase(0, from);
  return false;
}

}  // namespace zobrin::sim
