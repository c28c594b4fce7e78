// Whose is the other end of an accepted TCP connection? A loopback TCP port can be reached by
// every user of the machine; the loader's control port and the virtual board host's TCP
// endpoint serve their own user alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sockaddr_storage;

namespace zobrin {

enum class PeerOwner { same_user, other_user, unknown };

// Owner of the peer of the connected TCP socket native_socket (a file descriptor, or a SOCKET
// on Windows): same_user when it runs as this process's user, other_user when not, unknown when
// it cannot be told (treat as refused).
PeerOwner tcp_peer_owner(std::intptr_t native_socket);

// The owner of that peer, and who it is in words for a message ("user NAME (uid N)" where
// the system has uids, "user DOMAIN\\NAME" on Windows; empty when unknown).
struct PeerUser {
  PeerOwner owner = PeerOwner::unknown;
  std::string who;
};
PeerUser tcp_peer_user(std::intptr_t native_socket);

// "user NAME (uid N)", or "uid N" when the uid has no name.
std::string uid_description(std::uint32_t uid, std::string_view name);

// Off Windows: who owns the Unix-domain socket file at path ("user NAME (uid N)") when it is
// not this process's user's and its directory lets others write there (as /tmp does), where
// anyone can plant a socket under any name; empty when it is the user's own, or the directory
// is not shared, or there is no such file (the connect then says why).
std::string foreign_socket_owner(const std::string& path);

// One end of a TCP connection; IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d).
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint for an IPv4 address given as its four bytes in network order.
TcpEndpoint tcp_endpoint_v4(std::array<std::uint8_t, 4> address, std::uint16_t port);

// The endpoint of an address that getsockname or getpeername gave; nullopt for a family other
// than IPv4 and IPv6.
std::optional<TcpEndpoint> tcp_endpoint_of(const sockaddr_storage& address);

// In a kernel TCP socket table in the text form of /proc/net/tcp or /proc/net/tcp6 (as printed
// on this host), the owning uid of the socket whose local end is `local` and whose remote end
// is `remote`; nullopt when no line has both.
std::optional<std::uint32_t> tcp_table_owner(std::string_view table, const TcpEndpoint& local,
                                             const TcpEndpoint& remote);

// The uid a kernel prints as effective on the "Uid:" line of /proc/<pid>/status text.
std::optional<std::uint32_t> proc_status_euid(std::string_view status);

// One connection of a system table that names each connection's owning process (0 where the
// table does not say).
struct TcpConnectionRow {
  TcpEndpoint local, remote;
  std::uint32_t pid = 0;
};

// An IPv4 end as a Windows owner-pid row holds it on a little-endian host: the address word as
// read from its network-order bytes, the port in network order in the word's low 16 bits (the
// upper 16 are undefined).
TcpEndpoint tcp_row_endpoint_v4(std::uint32_t address, std::uint32_t port);
// An IPv6 end of such a row: the sixteen address bytes, the port as for IPv4.
TcpEndpoint tcp_row_endpoint_v6(std::span<const std::uint8_t, 16> address, std::uint32_t port);

// Whose is the peer of our connection from `ours` to `peer`, by the rows: the peer's own socket
// is the row from `peer` to `ours`, and user_of_pid tells whose its process is. No such row:
// unknown. Only rows that name no process: no_process() when given, else unknown.
PeerOwner peer_owner_in_rows(std::span<const TcpConnectionRow> rows, const TcpEndpoint& ours,
                             const TcpEndpoint& peer,
                             const std::function<PeerOwner(std::uint32_t pid)>& user_of_pid,
                             const std::function<PeerOwner()>& no_process = {});

}  // namespace zobrin
