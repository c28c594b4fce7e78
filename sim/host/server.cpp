// Single-threaded poll loop: boards are updated between requests, pending waits are checked on
// every turn, and nothing a client sends can stop the host except "stop".
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "commands.h"
#include "peer_owner.h"
#include "zobrin_sim/protocol.h"

namespace zobrin::sim {
namespace {

// A signal wakes the poll loop through this pipe, so it cannot slip in before a blocking poll.
volatile sig_atomic_t g_signalled = 0;
int g_wake_fd = -1;
void on_signal(int) {
  g_signalled = 1;
  if (g_wake_fd >= 0) {
    char c = 1;
    ssize_t ignored = write(g_wake_fd, &c, 1);
    (void)ignored;
  }
}

struct Connection {
  int fd = -1;
  std::string in, out;
  bool waiting = false;
  PendingWait wait;
  bool eof = false;      // the client sent everything it will send
  bool closing = false;  // close once out is sent
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes room for a new socket at path: a stale socket file is removed, a live one or anything
// that is not a socket is left alone and reported.
bool clear_path(const std::string& path, std::string& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = sys_error("cannot check " + path);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = path + " exists and is not a socket; not touching it";
    return false;
  }
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (probe >= 0) close(probe);
  if (live) {
    error = "another virtual board host is serving on " + path;
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    error = sys_error("cannot remove the stale socket " + path);
    return false;
  }
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// The listening socket at endpoint: a socket path made for its owner only (own is its file), or
// a loopback TCP port. -1 with the reason in error.
int listen_unix(const std::string& path, struct stat& own, std::string& error) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long (at most " + std::to_string(sizeof addr.sun_path - 1) +
            " bytes): " + path;
    return -1;
  }
  if (!clear_path(path, error)) return -1;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = sys_error("socket");
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Owner only from the first moment: the socket file never exists with wider permissions.
  mode_t old_mask = umask(0177);
  int bound = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(listener, 16) != 0) {
    error = sys_error("cannot serve on " + path);
    if (bound == 0) unlink(path.c_str());
    close(listener);
    return -1;
  }
  stat(path.c_str(), &own);
  return listener;
}

int listen_tcp(const std::string& endpoint, int port, std::string& error) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = sys_error("socket");
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno == EADDRINUSE ? "another program is serving on " + endpoint
                                : sys_error("cannot serve on " + endpoint);
    close(listener);
    return -1;
  }
  if (listen(listener, 16) != 0) {
    error = sys_error("cannot serve on " + endpoint);
    close(listener);
    return -1;
  }
  return listener;
}

void flush_out(Connection& c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    } else {
      c.closing = true;
      c.out.clear();
      return;
    }
  }
}

// Handles the complete lines in c.in while no wait is pending; true when the host must stop.
bool handle_lines(Host& host, Connection& c) {
  while (!c.waiting && !c.closing) {
    auto nl = c.in.find('\n');
    if (nl == std::string::npos) {
      if (c.in.size() >= protocol::kMaxLineBytes) {
        c.out += "err request line too long\n";
        c.closing = true;
      }
      return false;
    }
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    Outcome o = handle_request(host, line, reply, c.wait);
    if (o == Outcome::wait) {
      c.waiting = true;
    } else {
      c.out += reply;
    }
    if (o == Outcome::stop) return true;
  }
  return false;
}

}  // namespace

int serve(Host& host, const std::string& path, std::string& error,
          const std::function<void()>& ready) {
  if (path.empty()) {
    error = std::string("no socket path: set ") + protocol::kSocketEnv;
    return 1;
  }
  const int port = protocol::tcp_port(path);
  if (port < 0) {
    error = "not a loopback TCP endpoint: " + path + " (the form is " +
            std::string(protocol::kTcpPrefix) + "PORT)";
    return 1;
  }
  const bool tcp = port > 0;
  struct stat own {};
  int listener = tcp ? listen_tcp(path, port, error) : listen_unix(path, own, error);
  if (listener < 0) return 1;
  const auto remove_socket_file = [&] {
    if (tcp) return;
    // Only while it is still the one this host made.
    struct stat now {};
    if (stat(path.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev)
      unlink(path.c_str());
  };

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = sys_error("pipe");
    close(listener);
    remove_socket_file();
    return 1;
  }
  g_wake_fd = wake[1];
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (ready) ready();
  std::list<Connection> conns;
  bool stop = false;
  while (!stop && !g_signalled) {
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({wake[0], POLLIN, 0});
    for (Connection& c : conns) {
      short ev = c.closing || c.eof ? 0 : POLLIN;
      if (!c.out.empty()) ev |= POLLOUT;
      fds.push_back({c.fd, ev, 0});
    }
    // Boards move lazily on each request; only pending waits need the host to look by itself,
    // in short turns that keep their answers close to the events' times.
    bool any_wait = false;
    for (const Connection& c : conns) any_wait = any_wait || c.waiting;
    int n = poll(fds.data(), fds.size(), any_wait ? 5 : -1);
    if (n < 0 && errno != EINTR) {
      error = sys_error("poll");
      break;
    }
    if (fds[0].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        Connection c;
        c.fd = fd;
        if (!(tcp ? tcp_peer_owner(fd) == PeerOwner::same_user : same_user(fd))) {
          c.out = "err permission denied: the host serves its own user only\n";
          c.closing = true;
        }
        conns.push_back(std::move(c));
      }
    }
    std::size_t i = 2;
    for (Connection& c : conns) {
      short rev = i < fds.size() && fds[i].fd == c.fd ? fds[i].revents : 0;
      ++i;
      if (rev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        for (;;) {
          ssize_t got = recv(c.fd, buf, sizeof buf, 0);
          if (got > 0) {
            c.in.append(buf, static_cast<std::size_t>(got));
            if (c.in.size() > protocol::kMaxLineBytes + sizeof buf) break;
          } else if (got == 0) {
            c.eof = true;
            break;
          } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closing = true;
            break;
          }
        }
      }
    }
    host.update();
    for (Connection& c : conns) {
      if (c.waiting) {
        std::string reply;
        if (check_wait(host, c.wait, reply)) {
          c.out += reply;
          c.waiting = false;
        }
      }
      if (handle_lines(host, c)) stop = true;
      // Lines received before the end are all answered before the connection closes.
      if (c.eof && !c.waiting) c.closing = true;
      flush_out(c);
    }
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->closing && it->out.empty()) {
        close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& c : conns) {
    flush_out(c);
    close(c.fd);
  }
  close(listener);
  g_wake_fd = -1;
  close(wake[0]);
  close(wake[1]);
  remove_socket_file();
  return error.empty() ? 0 : 1;
}

}  // namespace zobrin::sim
