// Loopback TCP on POSIX sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_platform.h"

namespace zobrin::platform {

// Provides the control client's loopback TCP calls on plain file descriptors, carried as
// SocketHandle values. A socket is created, connected in blocking mode and then made non-blocking,
// so waiting for input is left to wait_readable and receive returns at once. Startup and cleanup
// are empty because POSIX sockets need no library set up.
bool socket_startup() { return true; }
void socket_cleanup() {}

bool tcp_socket(SocketHandle& handle) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  handle = static_cast<SocketHandle>(fd);
  return true;
}

bool connect_loopback(SocketHandle handle, int port) {
  int fd = static_cast<int>(handle);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  // Switched only after connecting: a non-blocking connect would return with EINPROGRESS, which
  // the test above takes for a failure.
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int wait_readable(SocketHandle handle, int ms) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

long receive(SocketHandle handle, char* data, std::size_t size) {
  ssize_t n = ::recv(static_cast<int>(handle), data, size, 0);
  if (n >= 0) return static_cast<long>(n);
  // Nothing to read yet or an interrupting signal gives -1, and the caller may try again; other
  // errors give -2, which it treats like a close.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  return -2;
}

long send_once(SocketHandle handle, const char* data, std::size_t size) {
  // A loader that went away must not end the utility with SIGPIPE.
  ssize_t n = ::send(static_cast<int>(handle), data, size, MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<long>(n);
}

void shutdown_both(SocketHandle handle) { ::shutdown(static_cast<int>(handle), SHUT_RDWR); }

void close_socket(SocketHandle handle) { ::close(static_cast<int>(handle)); }

}  // namespace zobrin::platform
