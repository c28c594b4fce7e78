// Loopback TCP on Winsock 2.0.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "client_platform.h"

namespace zobrin::platform {

// Provides the control client's loopback TCP calls on Winsock. WSAStartup has to succeed before
// the other calls work, and each success is paired with one WSACleanup. Sockets connect in
// blocking mode and become non-blocking afterwards, so select does the waiting and receive returns
// at once.
bool socket_startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 0), &data) == 0;
}

void socket_cleanup() { WSACleanup(); }

bool tcp_socket(SocketHandle& handle) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  handle = static_cast<SocketHandle>(s);
  return true;
}

bool connect_loopback(SocketHandle handle, int port) {
  SOCKET s = static_cast<SOCKET>(handle);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return false;
  u_long nonblocking = 1;
  return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

int wait_readable(SocketHandle handle, int ms) {
  SOCKET s = static_cast<SOCKET>(handle);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  if (ms < 0) ms = 0;
  timeval tv;
  // The limit is split into seconds and microseconds: 5500 ms becomes 5 and 500,000.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  // Winsock ignores the first argument, so 0 will do; POSIX would need the highest descriptor plus
  // one.
  int r = select(0, &set, nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

long receive(SocketHandle handle, char* data, std::size_t size) {
  int n = ::recv(static_cast<SOCKET>(handle), data, static_cast<int>(size), 0);
  if (n >= 0) return n;
  // Winsock reports errors through WSAGetLastError, not errno. Only WSAEWOULDBLOCK means that no
  // data is there yet; any other error ends the connection for the caller.
  return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

long send_once(SocketHandle handle, const char* data, std::size_t size) {
  int n = ::send(static_cast<SOCKET>(handle), data, static_cast<int>(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void shutdown_both(SocketHandle handle) { ::shutdown(static_cast<SOCKET>(handle), SD_BOTH); }

void close_socket(SocketHandle handle) { closesocket(static_cast<SOCKET>(handle)); }

}  // namespace zobrin::platform
