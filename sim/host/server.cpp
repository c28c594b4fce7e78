// A thread per connection, each answering its client's lines in order. The host's lock makes
// the requests take turns on the boards; a request that changes a board also holds that
// board's own lock. A block write that must wait out the previous block's storing time lets go
// of the host's lock while it waits (the boards live on a clock whose sleep does that), so a
// board's storing time holds up only that board's own changes: the other boards, the listings,
// the events and the waits go on meanwhile. Nothing a client sends can stop the host except
// "stop".
//
// A connection that asks hid-watch is a watcher from then on: its thread only pushes. The
// boards tell their changes under the host's lock, and that only raises the watcher's event
// descriptor, never blocks; the watcher's own thread sends one line for however many came
// meanwhile, so a client that does not read holds up nobody but itself. A thread of the host's
// own carries the boards through their timed transitions while anyone watches, as no request
// may come to do it.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "commands.h"
#include "peer_owner.h"
#include "presenter.h"
#include "sim_protocol.h"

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

void wake(int fd) {
  char c = 1;
  ssize_t ignored = write(fd, &c, 1);
  (void)ignored;
}

void drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;  // its claims' holder: never the same for two connections of a host
  std::string out;       // sent before anything is read
  bool closing = false;  // close once out is sent
};

// How long accepting rests when the process has no descriptor left for a client.
constexpr int kAcceptRestMs = 250;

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

bool send_all(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The host's lock as the current thread holds it while it handles a request, for the boards'
// clock to let go of while a board waits.
thread_local std::unique_lock<std::mutex>* t_host_lock = nullptr;

// The boards, their locks, and the clock they live on: what the connections share.
class Served : public usb::HostAccess {
 public:
  Served() : clock_(*this), host_(clock_) {
    host_.watch_hid([this] {
      const std::uint64_t one = 1;
      for (int fd : watchers_) {
        // Full only after 2^64 - 2 changes unread: nothing more to tell then anyway.
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
      }
    });
  }

  // Answers one request line into reply; false when there is no answer because the host stops
  // (a pending wait). stop is set when the line asked the host to stop; watch_fd, else -1, is
  // the event descriptor raised at each change once the line made the connection a watcher
  // (it is one from before the reply on), for unwatch to end. Claims are taken for connection.
  bool answer(const std::string& line, std::uint64_t connection, std::string& reply, bool& stop,
              int& watch_fd) {
    BoardLock board(*this, board_changed_by(line));
    std::unique_lock<std::mutex> lock(mutex_);
    t_host_lock = &lock;
    PendingWait wait;
    Outcome o = Outcome::done;
    std::string refused;
    if (room_ && line.rfind("add ", 0) == 0) refused = room_(host_.names().size());
    if (refused.empty()) {
      o = handle_request(host_, line, reply, wait, &claims_, connection);
    } else {
      reply = "err " + refused + "\n";
    }
    stop = o == Outcome::stop;
    watch_fd = -1;
    if (o == Outcome::watch) {
      watch_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (watch_fd >= 0) {
        watchers_.insert(watch_fd);
      } else {
        reply = "err " + sys_error("cannot watch") + "\n";
      }
    }
    bool answered = true;
    // Boards move on time as well as on requests: a pending wait looks again in short turns,
    // close to its event's time, and at once after every answered request.
    while (o == Outcome::wait && !check_wait(host_, wait, reply)) {
      if (stopping_) {
        answered = false;
        break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    t_host_lock = nullptr;
    lock.unlock();
    changed_.notify_all();
    return answered;
  }

  void with_host(const std::string& board, const std::function<void(Host&)>& fn) override {
    BoardLock named(*this, board);
    std::unique_lock<std::mutex> lock(mutex_);
    t_host_lock = &lock;
    fn(host_);
    t_host_lock = nullptr;
    lock.unlock();
    changed_.notify_all();
  }

  int watch() override {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watchers_.insert(fd);
    }
    changed_.notify_all();
    return fd;
  }

  // A connection ended: its claims with it.
  void release_claims(std::uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    claims_.release(connection);
  }

  // Adds are refused with the text room gives for the number of boards, when not empty.
  void limit_adds(std::function<std::string(std::size_t)> room) { room_ = std::move(room); }

  void unwatch(int watch_fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watchers_.erase(watch_fd);
    }
    close(watch_fd);
  }

  // Carries the boards through their timed transitions when they fall due, while anyone
  // watches, until the host stops. Requests wake it, as they may set a board's next one.
  void run_transitions() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (watchers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      host_.update();
      const std::int64_t due = host_.next_due_ms();
      if (due < 0) {
        changed_.wait(lock);
        continue;
      }
      const std::int64_t now = clock_.monotonic_ns() / 1'000'000;
      changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(1, due - now)));
    }
  }

  // Ends every wait, and the boards' waits for their storing time, at once.
  void begin_stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    stopped_.notify_all();
  }

 private:
  // The system clock, but a sleep inside a request waits with the host's lock let go.
  class BoardsClock : public Clock {
   public:
    explicit BoardsClock(Served& served) : served_(served) {}
    std::int64_t wall_ns() override { return system_clock().wall_ns(); }
    std::int64_t monotonic_ns() override { return system_clock().monotonic_ns(); }
    void sleep_ms(int ms) override {
      if (ms <= 0) return;
      if (!t_host_lock) {
        system_clock().sleep_ms(ms);
        return;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      served_.stopped_.wait_until(*t_host_lock, until, [this] { return served_.stopping_; });
    }

   private:
    Served& served_;
  };

  // The lock of a board, by name, held for its life; none for an empty name. A name's lock
  // lasts while someone holds or waits for it.
  struct NamedLock {
    std::mutex mutex;
    int users = 0;  // under locks_mutex_
  };
  class BoardLock {
   public:
    BoardLock(Served& served, const std::string& name) : served_(served) {
      if (name.empty()) return;
      {
        std::lock_guard<std::mutex> lock(served_.locks_mutex_);
        entry_ = served_.board_locks_.try_emplace(name).first;
        named_ = &entry_->second;
        ++named_->users;
      }
      named_->mutex.lock();
    }
    ~BoardLock() {
      if (!named_) return;
      named_->mutex.unlock();
      std::lock_guard<std::mutex> lock(served_.locks_mutex_);
      if (--named_->users == 0) served_.board_locks_.erase(entry_);
    }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

   private:
    Served& served_;
    std::map<std::string, NamedLock>::iterator entry_;
    NamedLock* named_ = nullptr;
  };

  // Order: a board's lock, then the host's; the host's is never held while taking a board's.
  std::mutex mutex_;                 // the host, its boards and stopping_
  std::condition_variable changed_;  // a request was answered, or the host stops
  std::condition_variable stopped_;  // the host stops
  bool stopping_ = false;
  std::set<int> watchers_;  // their event descriptors
  Claims claims_;
  std::function<std::string(std::size_t)> room_;
  std::mutex locks_mutex_;
  std::map<std::string, NamedLock> board_locks_;
  BoardsClock clock_;
  Host host_;
};

// A watcher's pushes: a line for each raise of watch_fd, until the client closes or the host
// shuts the connection's reading side at its stop. The line is sent without waiting: while the
// client has no room for it, the raises that come are told by that one line. What the client
// sends meanwhile is not read as requests.
void push_changes(int fd, int watch_fd) {
  static constexpr std::string_view kLine = "changed\n";
  std::size_t unsent = 0;  // bytes of the line still to go
  for (;;) {
    pollfd p[2] = {{fd, static_cast<short>(POLLIN | (unsent > 0 ? POLLOUT : 0)), 0},
                   {watch_fd, static_cast<short>(unsent > 0 ? 0 : POLLIN), 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
    std::uint64_t raised = 0;
    if ((p[1].revents & POLLIN) && read(watch_fd, &raised, sizeof raised) == sizeof raised)
      unsent = kLine.size();
    if (unsent == 0) continue;
    const ssize_t n =
        send(fd, kLine.data() + kLine.size() - unsent, unsent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      unsent -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return;
    }
  }
}

// One connection's thread: answers its lines in order until the client ends, the connection
// fails, or a line stops the host (stop_requested, then wake_fd written); after hid-watch,
// pushes changes until the client ends.
void serve_connection(Served& served, Connection& c, int wake_fd,
                      std::atomic<bool>& stop_requested) {
  if (!c.out.empty()) send_all(c.fd, c.out);
  std::string in;
  std::vector<char> buf(65536);
  while (!c.closing) {
    // Lines received before the end are all answered before the connection closes.
    std::size_t nl;
    while (!c.closing && (nl = in.find('\n')) != std::string::npos) {
      std::string line = in.substr(0, nl);
      in.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply;
      bool stop = false;
      int watch_fd = -1;
      if (!served.answer(line, c.id, reply, stop, watch_fd) || !send_all(c.fd, reply))
        c.closing = true;
      if (watch_fd >= 0) {
        if (!c.closing) push_changes(c.fd, watch_fd);
        served.unwatch(watch_fd);
        c.closing = true;
      }
      if (stop) {
        stop_requested = true;
        wake(wake_fd);
        c.closing = true;
      }
    }
    if (c.closing) break;
    if (in.size() >= protocol::kMaxLineBytes) {
      send_all(c.fd, "err request line too long\n");
      break;
    }
    ssize_t got = recv(c.fd, buf.data(), buf.size(), 0);
    if (got > 0) {
      in.append(buf.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  shutdown(c.fd, SHUT_RDWR);
  // Only once nothing more of it is answered: no request of its can follow another's claim.
  served.release_claims(c.id);
}

// A connection and the thread that serves it.
struct Worker {
  Connection conn;
  std::thread thread;
  std::atomic<bool> done{false};
};

// Blocks SIGINT and SIGTERM for its life: a thread started meanwhile begins with them blocked,
// so they stay the accepting thread's alone.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// The host's listening socket: a socket file at the endpoint's path, or a loopback TCP port.
class Listener {
 public:
  explicit Listener(std::string endpoint) : endpoint_(std::move(endpoint)) {}

  // Listens on the endpoint; false with the reason in error.
  bool open(std::string& error) {
    if (endpoint_.empty()) {
      error = std::string("no socket path: set ") + protocol::kSocketEnv;
      return false;
    }
    const int port = protocol::tcp_port(endpoint_);
    if (port < 0) {
      error = "not a loopback TCP endpoint: " + endpoint_ + " (the form is " +
              std::string(protocol::kTcpPrefix) + "PORT)";
      return false;
    }
    tcp_ = port > 0;
    fd_ = tcp_ ? listen_tcp(endpoint_, port, error) : listen_unix(endpoint_, own_, error);
    return fd_ >= 0;
  }

  int fd() const { return fd_; }
  bool tcp() const { return tcp_; }

  // Stops listening; the socket file stays until remove_socket_file.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Only while the file is still the one this host made.
  void remove_socket_file() {
    if (tcp_) return;
    struct stat now {};
    if (stat(endpoint_.c_str(), &now) == 0 && now.st_ino == own_.st_ino &&
        now.st_dev == own_.st_dev)
      unlink(endpoint_.c_str());
  }

 private:
  std::string endpoint_;
  bool tcp_ = false;
  int fd_ = -1;
  struct stat own_ {};
};

// One run of serve: set up, accept until stopped, shut down.
class Server {
 public:
  Server(const std::string& endpoint, bool usb) : listener_(endpoint), usb_(usb) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int run(std::string& error, const std::function<void()>& ready) {
    if (!set_up(error)) return 1;
    if (ready) ready();
    accept_until_stopped(error);
    shut_down();
    return error.empty() ? 0 : 1;
  }

 private:
  // The socket, the signals' wake-up, the boards' transitions and, with usb, the presenter;
  // false with the reason in error, and nothing of them left.
  bool set_up(std::string& error) {
    if (!listener_.open(error)) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = sys_error("pipe");
      listener_.close();
      listener_.remove_socket_file();
      return false;
    }
    catch_signals();
    if (start_transitions(error) && (!usb_ || start_presenter(error))) return true;
    let_go();
    return false;
  }

  void catch_signals() {
    g_wake_fd = wake_[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }

  bool start_transitions(std::string& error) {
    SignalsBlocked blocked;
    try {
      transitions_ = std::thread([this] { served_.run_transitions(); });
    } catch (const std::system_error&) {
      error = "no thread for the boards' timed transitions";
      return false;
    }
    return true;
  }

  // Once it fails, the transitions' thread is ended too.
  bool start_presenter(std::string& error) {
    {
      SignalsBlocked blocked;
      presenter_ = std::make_unique<usb::Presenter>(served_);
      error = presenter_->start();
    }
    if (error.empty()) {
      served_.limit_adds(
          [p = presenter_.get()](std::size_t boards) { return p->room_for(boards); });
      return true;
    }
    presenter_.reset();
    served_.begin_stop();
    transitions_.join();
    return false;
  }

  // Out of descriptors, the clients queued cannot be taken and the listener stays readable:
  // accepting rests until a connection ends, or a while has passed (another process may have
  // let go of some), instead of trying again at once for ever.
  void accept_until_stopped(std::string& error) {
    bool resting = false;
    while (!stop_requested_ && !g_signalled) {
      pollfd fds[2] = {{resting ? -1 : listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = poll(fds, 2, resting ? kAcceptRestMs : -1);
      if (n < 0 && errno != EINTR) {
        error = sys_error("poll");
        break;
      }
      if (n == 0) resting = false;
      if (fds[1].revents & POLLIN) drain(wake_[0]);
      if (fds[0].revents & POLLIN) resting = accept_queued();
      if (reap()) resting = false;
    }
  }

  // Takes every client queued; true when it stopped for want of a descriptor.
  bool accept_queued() {
    for (;;) {
      const int fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      start_worker(fd);
    }
  }

  void start_worker(int fd) {
    Connection c;
    c.fd = fd;
    c.id = ++connections_;
    if (!(listener_.tcp() ? tcp_peer_owner(fd) == PeerOwner::same_user : same_user(fd))) {
      c.out = "err permission denied: the host serves its own user only\n";
      c.closing = true;
    }
    Worker& w = workers_.emplace_back();
    w.conn = std::move(c);
    SignalsBlocked blocked;
    try {
      w.thread = std::thread([this, &w, wake_fd = wake_[1]] {
        serve_connection(served_, w.conn, wake_fd, stop_requested_);
        w.done = true;
        wake(wake_fd);
      });
    } catch (const std::system_error&) {
      // No thread to be had now: this client is turned away, the others go on.
      close(fd);
      workers_.pop_back();
    }
  }

  // Returns whether a connection ended (its descriptor is free again).
  bool reap() {
    bool ended = false;
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        close(it->conn.fd);
        it = workers_.erase(it);
        ended = true;
      } else {
        ++it;
      }
    }
    return ended;
  }

  // No more requests; those under way end at once (waits unanswered) and send their replies.
  void shut_down() {
    listener_.close();
    served_.begin_stop();
    for (Worker& w : workers_) shutdown(w.conn.fd, SHUT_RD);
    // A client that does not read its reply is cut off after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      reap();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (workers_.empty() || left <= 0) break;
      pollfd p{wake_[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) > 0) drain(wake_[0]);
    }
    for (Worker& w : workers_) shutdown(w.conn.fd, SHUT_RDWR);
    for (Worker& w : workers_) {
      w.thread.join();
      close(w.conn.fd);
    }
    // The devices leave the bus before the boards go.
    if (presenter_) presenter_->stop();
    transitions_.join();
    let_go();
  }

  // The signals' wake-up, the socket and its file, once no thread of the host is left.
  void let_go() {
    g_wake_fd = -1;
    close(wake_[0]);
    close(wake_[1]);
    listener_.close();
    listener_.remove_socket_file();
  }

  Listener listener_;
  const bool usb_;
  int wake_[2] = {-1, -1};
  Served served_;
  std::atomic<bool> stop_requested_{false};
  std::list<Worker> workers_;
  std::uint64_t connections_ = 0;
  std::thread transitions_;
  std::unique_ptr<usb::Presenter> presenter_;
};

}  // namespace

int serve(const std::string& path, std::string& error, const std::function<void()>& ready,
          bool usb) {
  Server server(path, usb);
  return server.run(error, ready);
}

}  // namespace zobrin::sim
