// A blocking loopback TCP client with time limits, for talking to the control port from test
// threads while the loader's event loop runs on the main thread.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zobrin::test {

class TcpClient {
 public:
  TcpClient() = default;
  explicit TcpClient(int port) { connect_to(port); }
  ~TcpClient() { close_now(); }
  TcpClient(TcpClient&& other) noexcept : fd_(other.fd_), received_(std::move(other.received_)) {
    other.fd_ = -1;
  }
  TcpClient& operator=(TcpClient&&) = delete;

  // True when connected.
  bool connect_to(int port) {
    close_now();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close_now();
      return false;
    }
    return true;
  }
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // True when every byte was sent.
  bool send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Exactly n bytes, or what came before the time limit or the end of the stream.
  std::string read_bytes(std::size_t n, int timeout_ms = 5000) {
    fill([&] { return received_.size() >= n; }, timeout_ms);
    return take(std::min(n, received_.size()));
  }
  // Everything up to and including the first `end`, or "" when it did not come in time.
  std::string read_until(std::string_view end, int timeout_ms = 5000) {
    fill([&] { return received_.find(end) != std::string::npos; }, timeout_ms);
    std::size_t at = received_.find(end);
    return at == std::string::npos ? std::string() : take(at + end.size());
  }
  // What arrives within ms (for checking that nothing comes).
  std::string read_for(int ms) {
    fill([] { return false; }, ms);
    return take(received_.size());
  }
  // Whatever has arrived by now, without waiting.
  std::string available() { return read_for(0); }
  bool at_end() const { return eof_; }
  // True when the peer closed the stream within timeout_ms (bytes before the end are kept).
  bool wait_closed(int timeout_ms = 5000) {
    fill([] { return false; }, timeout_ms);
    return eof_;
  }

  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  template <class Done>
  void fill(Done done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && !eof_ && fd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return;
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        eof_ = true;
        return;
      }
      received_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string take(std::size_t n) {
    std::string front = received_.substr(0, n);
    received_.erase(0, n);
    return front;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string received_;
};

}  // namespace zobrin::test
