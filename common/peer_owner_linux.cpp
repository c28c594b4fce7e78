/*
 * Finds which user holds the other end of a connected TCP socket, and who owns a Unix-domain
 * socket file in a directory others can write to. peer_uid reads both ends of the connection,
 * swaps them to describe the peer's own socket and asks the kernel through diag_owner; the text
 * tables are scanned only when that query fails. The two peer functions compare the uid found with
 * this process's effective uid, and tcp_peer_user also puts it in words. Nothing is kept between
 * calls.
 */
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "peer_owner.h"

namespace zobrin {

namespace {

bool is_v4_mapped(const TcpEndpoint& e) {
  static constexpr std::uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(e.address.data(), kV4MappedPrefix, 12) == 0;
}

// A file that cannot be opened gives an empty string, in which tcp_table_owner finds no owner.
std::string read_table(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// absent is the kernel's definite answer and ends the search; failed means the question went
// unanswered, so peer_uid goes on to the text tables.
enum class Lookup { found, absent, failed };

// Asks the kernel for the one socket with local end `local` and remote end `remote` (the
// socket-diagnostics interface finds it directly, where the text tables list every socket).
Lookup diag_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::uint32_t& uid) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return Lookup::failed;
  // Waits at most one second for the reply; on a timeout recv returns -1, the loop below is
  // skipped and the result stays failed.
  timeval limit{1, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& r = message.request;
  bool v4 = is_v4_mapped(local) && is_v4_mapped(remote);
  r.sdiag_family = v4 ? AF_INET : AF_INET6;
  r.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set, so the socket is matched whatever its TCP state.
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(local.port);
  r.id.idiag_dport = htons(remote.port);
  if (v4) {
    std::memcpy(r.id.idiag_src, local.address.data() + 12, 4);
    std::memcpy(r.id.idiag_dst, remote.address.data() + 12, 4);
  } else {
    std::memcpy(r.id.idiag_src, local.address.data(), 16);
    std::memcpy(r.id.idiag_dst, remote.address.data(), 16);
  }
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  Lookup result = Lookup::failed;
  if (send(nl, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char reply[8192];
    ssize_t n = recv(nl, reply, sizeof reply, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(reply);
    for (int left = static_cast<int>(n); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // Only ENOENT says that no such socket exists; any other error, or a message too short to
        // hold one, counts as failed and leads to the text tables.
        result = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error == -ENOENT
                     ? Lookup::absent
                     : Lookup::failed;
        break;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
        result = Lookup::found;
        break;
      }
    }
  }
  close(nl);
  return result;
}

// The uid owning the peer's end of the connected TCP socket fd; nullopt when it cannot be told.
std::optional<std::uint32_t> peer_uid(int fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0)
    return std::nullopt;
  std::optional<TcpEndpoint> local = tcp_endpoint_of(ours), peer = tcp_endpoint_of(theirs);
  if (!local || !peer) return std::nullopt;

  // The peer's socket is the one whose local end is our peer and whose remote end is us.
  std::uint32_t uid = 0;
  switch (diag_owner(*peer, *local, uid)) {
    case Lookup::found:
      return uid;
    case Lookup::absent:
      return std::nullopt;
    case Lookup::failed:
      break;
  }
  // Without socket diagnostics, the kernel's text tables; an IPv6 client reaching 127.0.0.1
  // shows up in the IPv6 one under the mapped addresses.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::optional<std::uint32_t> owner = tcp_table_owner(read_table(path), *peer, *local);
    if (owner) return owner;
  }
  return std::nullopt;
}

// Empty when the uid has no entry or the entry does not fit the buffer; uid_description then shows
// the number alone.
std::string user_name(std::uint32_t uid) {
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return {};
  return found->pw_name;
}

}  // namespace

PeerOwner tcp_peer_owner(std::intptr_t native_socket) {
  std::optional<std::uint32_t> uid = peer_uid(static_cast<int>(native_socket));
  if (!uid) return PeerOwner::unknown;
  return *uid == static_cast<std::uint32_t>(geteuid()) ? PeerOwner::same_user
                                                       : PeerOwner::other_user;
}

PeerUser tcp_peer_user(std::intptr_t native_socket) {
  std::optional<std::uint32_t> uid = peer_uid(static_cast<int>(native_socket));
  if (!uid) return {};
  return {
      *uid == static_cast<std::uint32_t>(geteuid()) ? PeerOwner::same_user : PeerOwner::other_user,
      uid_description(*uid, user_name(*uid))};
}

std::string foreign_socket_owner(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The directory part of path: "sock" gives ".", "/sock" gives "/", and "/tmp/sock" gives "/tmp".
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat socket_file {
  }, folder{};
  // lstat judges the entry at path itself, so a symbolic link counts by the link's owner and not
  // its target's; stat follows links to reach the real directory.
  if (lstat(path.c_str(), &socket_file) != 0 || stat(dir.c_str(), &folder) != 0) return {};
  if (!(folder.st_mode & S_IWOTH) || socket_file.st_uid == geteuid()) return {};
  return uid_description(socket_file.st_uid, user_name(socket_file.st_uid));
}

}  // namespace zobrin
