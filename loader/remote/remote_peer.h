// Whose is the other end of an accepted control connection? The control port is a local TCP
// port that every user of the machine can reach; only the loader's own user may drive it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zobrin {

enum class PeerOwner { same_user, other_user, unknown };

// Owner of the peer of the connected TCP socket native_socket (a file descriptor, or a SOCKET
// on Windows): same_user when it runs as this process's user, other_user when not, unknown when
// it cannot be told (treat as refused). Where the platform offers no way to tell, same_user.
PeerOwner remote_peer_owner(std::intptr_t native_socket);

// One end of a TCP connection; IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d).
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint for an IPv4 address given as its four bytes in network order.
TcpEndpoint tcp_endpoint_v4(std::array<std::uint8_t, 4> address, std::uint16_t port);

// In a kernel TCP socket table in the text form of /proc/net/tcp or /proc/net/tcp6 (as printed
// on this host), the owning uid of the socket whose local end is `local` and whose remote end
// is `remote`; nullopt when no line has both.
std::optional<std::uint32_t> tcp_table_owner(std::string_view table, const TcpEndpoint& local,
                                             const TcpEndpoint& remote);

}  // namespace zobrin
