/*
 * Finds which user owns the other end of a local TCP connection by looking it up in the kernel's
 * socket tables. The socket's two addresses are brought into one form, then searched for in the
 * IPv4 table and after that in the IPv6 one. The first match decides; a failed step or no match
 * gives unknown.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "remote_peer.h"

namespace zobrin {

namespace {

// Brings both address families into one comparable form: address bytes stay in network order, the
// port is turned into host order. Any other family gives nullopt.
std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return tcp_endpoint_v4(bytes, ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

// Reads to the end of the stream, because files under /proc report a size of 0. A file that cannot
// be opened gives an empty text, in which no owner is found.
std::string read_table(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PeerOwner remote_peer_owner(std::intptr_t native_socket) {
  int fd = static_cast<int>(native_socket);
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0)
    return PeerOwner::unknown;
  std::optional<TcpEndpoint> local = endpoint_of(ours), peer = endpoint_of(theirs);
  if (!local || !peer) return PeerOwner::unknown;

  // The peer's socket is the one whose local end is our peer and whose remote end is us. An
  // IPv6 client reaching 127.0.0.1 shows up in the IPv6 table under the mapped addresses.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // The ends are passed swapped: with our socket's own order the lookup would find our entry and
    // report our own uid.
    std::optional<std::uint32_t> uid = tcp_table_owner(read_table(path), *peer, *local);
    if (uid) return *uid == static_cast<std::uint32_t>(geteuid()) ? PeerOwner::same_user : PeerOwner::other_user;
  }
  return PeerOwner::unknown;
}

}  // namespace zobrin
