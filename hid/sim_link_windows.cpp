// Winsock has no Unix-domain sockets under wine, so only the loopback TCP form connects here.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "sim_link.h"
#include "sim_protocol.h"

namespace zobrin::sim_link {

std::intptr_t connect_host(const std::string& endpoint, std::string* /*refused*/) {
  const int port = sim::protocol::tcp_port(endpoint);
  if (port <= 0) return -1;
  // Winsock counts its users: one start-up for the life of the process is enough.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return -1;
  }
  // Requests are single lines awaiting an answer: send each at once.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<std::intptr_t>(s);
}

bool send_all(std::intptr_t link, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t chunk = size - sent > 1 << 30 ? 1 << 30 : size - sent;
    const int n = send(static_cast<SOCKET>(link), data + sent, static_cast<int>(chunk), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long receive(std::intptr_t link, char* data, std::size_t size) {
  const int n =
      recv(static_cast<SOCKET>(link), data, static_cast<int>(size > 1 << 30 ? 1 << 30 : size), 0);
  return n < 0 ? -1 : n;
}

void close_host(std::intptr_t link) { closesocket(static_cast<SOCKET>(link)); }

void shut_down(std::intptr_t link) { shutdown(static_cast<SOCKET>(link), SD_BOTH); }

std::intptr_t lock_claim(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -2;
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return reinterpret_cast<std::intptr_t>(h);
  const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(h);
  return held ? -1 : -2;
}

// The file goes with its last holder; while another program has it open it stays.
void unlock_claim(std::intptr_t lock, const std::string& path) {
  CloseHandle(reinterpret_cast<HANDLE>(lock));
  DeleteFileA(path.c_str());
}

}  // namespace zobrin::sim_link
