// The peer-owner check as Windows runs it.
//   zobrin_peer_probe serve N   listens on 127.0.0.1 (the port on the first line), then prints
//                               the check's answer for the listening socket itself and for each
//                               of N connections in turn, closing each after its answer.
//   zobrin_peer_probe connect PORT   connects and stays until the other end closes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peer_owner.h"

namespace {

const char* name(zobrin::PeerOwner owner) {
  switch (owner) {
    case zobrin::PeerOwner::same_user:
      return "same_user";
    case zobrin::PeerOwner::other_user:
      return "other_user";
    case zobrin::PeerOwner::unknown:
      break;
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0) return 2;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 2;

  if (std::strcmp(argv[1], "connect") == 0) {
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    char byte;
    while (recv(s, &byte, 1, 0) > 0) {
    }
    return 0;
  }
  if (std::strcmp(argv[1], "serve") != 0) return 2;
  int len = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &len) != 0)
    return 1;
  std::printf("port %d\n", ntohs(address.sin_port));
  std::printf("listener %s\n", name(zobrin::tcp_peer_owner(static_cast<std::intptr_t>(s))));
  std::fflush(stdout);
  for (int i = std::atoi(argv[2]); i > 0; --i) {
    SOCKET c = accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) return 1;
    std::printf("peer %s\n", name(zobrin::tcp_peer_owner(static_cast<std::intptr_t>(c))));
    std::fflush(stdout);
    closesocket(c);
  }
  return 0;
}
