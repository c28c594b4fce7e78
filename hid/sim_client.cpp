#include "sim_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zobrin_sim/protocol.h"

namespace zobrin {

SimClient::SimClient(std::string socket_path) : path_(std::move(socket_path)) {}

SimClient::~SimClient() { disconnect(); }

bool SimClient::request(const std::string& line, std::vector<std::string>& data,
                        std::string& final) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !connect_host()) return false;
    if (exchange(line, data, final)) return true;
    disconnect();
  }
  return false;
}

bool SimClient::connect_host() {
  sockaddr_un addr{};
  if (path_.empty() || path_.size() >= sizeof addr.sun_path) return false;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    disconnect();
    return false;
  }
  return true;
}

void SimClient::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool SimClient::exchange(const std::string& line, std::vector<std::string>& data,
                         std::string& final) {
  data.clear();
  if (line.size() + 1 > sim::protocol::kMaxLineBytes) return false;
  const std::string out = line + "\n";
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    std::size_t lf;
    while ((lf = buffer_.find('\n')) != std::string::npos) {
      std::string l = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (sim_reply_ok(l) || l == "err" || l.rfind("err ", 0) == 0) {
        final = std::move(l);
        return true;
      }
      data.push_back(std::move(l));
    }
    char chunk[8192];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool sim_reply_ok(const std::string& final) { return final == "ok" || final.rfind("ok ", 0) == 0; }

}  // namespace zobrin
