/*
 * Stream sockets to the host and file locks for board claims, both handed out as plain descriptors
 * that the caller must give back through close_host or unlock_claim. connect_host picks the
 * address family from the endpoint and checks who owns a Unix socket before it connects. Sending
 * and receiving go on after a signal interrupts them. A claim rests on an flock together with
 * proof that the locked file is still the one at the path.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hid_host.h"
#include "peer_owner.h"
#include "sim_link.h"
#include "sim_protocol.h"

namespace zobrin::sim_link {

std::intptr_t connect_host(const std::string& endpoint, std::string* refused) {
  const int port = sim::protocol::tcp_port(endpoint);
  sockaddr_un local{};
  sockaddr_in loopback{};
  sockaddr* to;
  socklen_t to_len;
  if (port > 0) {
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(static_cast<std::uint16_t>(port));
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to = reinterpret_cast<sockaddr*>(&loopback);
    // A port of 0 leads to the path branch below, and a negative one to the final -1. The size
    // must be strictly less than sun_path so that the terminating zero fits: with 108 bytes, 107
    // characters pass.
    to_len = sizeof loopback;
  } else if (port == 0 && !endpoint.empty() && endpoint.size() < sizeof local.sun_path) {
    const std::string owner = foreign_socket_owner(endpoint);
    if (!owner.empty()) {
      if (refused)
        *refused = "the socket " + endpoint + " belongs to " + owner +
                   ", not to you: not connecting to it";
      return -1;
    }
    local.sun_family = AF_UNIX;
    std::memcpy(local.sun_path, endpoint.c_str(), endpoint.size() + 1);
    to = reinterpret_cast<sockaddr*>(&local);
    to_len = sizeof local;
  } else {
    return -1;
  }
  int fd = socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    note_descriptor_shortage(errno);
    return -1;
  }
  if (connect(fd, to, to_len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(std::intptr_t link, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    // Without MSG_NOSIGNAL, writing to a link the host has closed would raise SIGPIPE and by
    // default end the process; with it, send fails and this returns false.
    const ssize_t n = send(static_cast<int>(link), data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long receive(std::intptr_t link, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(static_cast<int>(link), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

void close_host(std::intptr_t link) { close(static_cast<int>(link)); }

void shut_down(std::intptr_t link) { shutdown(static_cast<int>(link), SHUT_RDWR); }

// The file goes when its holder lets go, so a lock taken on a file already unlinked (or
// replaced) by the holder before is no claim: try again on the file now at the path.
std::intptr_t lock_claim(const std::string& path) {
  for (;;) {
    // O_NOFOLLOW makes a symbolic link at the path fail with -2, so the lock never lands on a file
    // elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      note_descriptor_shortage(errno);
      return -2;
    }
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd, LOCK_EX | LOCK_NB);
    if (locked != 0) {
      // Read errno before close, which may overwrite it.
      const bool held = errno == EWOULDBLOCK;
      ::close(fd);
      return held ? -1 : -2;
    }
    struct stat mine {
    }, there{};
    // Device and inode together identify a file. If they differ, or the path is gone, closing fd
    // drops the useless lock and the loop opens the path anew.
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
      return fd;
    ::close(fd);
  }
}

// Unlinked while still locked: whoever opened it meanwhile sees it gone once it gets the lock.
void unlock_claim(std::intptr_t lock, const std::string& path) {
  ::unlink(path.c_str());
  ::close(static_cast<int>(lock));
}

}  // namespace zobrin::sim_link
