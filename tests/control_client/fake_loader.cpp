/*
 * Runs a small TCP server on loopback that answers clients one at a time, following either a
 * test's script or a LoaderModel. start() opens the socket and launches a thread in serve(), which
 * accepts each connection and passes it to the script or to emulate(). Lines read through
 * FakeConnection::read_line() are recorded in the owning loader. mutex_ guards those lines, the
 * callback and the model, which tests read from their own thread. The destructor sets stop_, which
 * serve() and read_line() check between polls of 20 ms, and then joins the thread.
 */
#include "fake_loader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace zobrin::testing {

bool FakeConnection::send(std::string_view text) {
  while (!text.empty()) {
    // A send may take only part of the text, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // writing to a closed connection into an error; otherwise SIGPIPE would end the test program.
    ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> FakeConnection::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Buffered lines go out before the checks for stop and deadline. If one receive brings
    // "dir:/x/\nfile:", the first call returns "dir:/x/" and "file:" waits in pending_ for its
    // line feed.
    auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      // Locks the loader's mutex, so read_line must not be called with that mutex held.
      owner_.record(line);
      return line;
    }
    if (fd_ < 0 || owner_.stopping() || std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char data[4096];
    ssize_t n = ::recv(fd_, data, sizeof data, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(data, static_cast<std::size_t>(n));
  }
}

void FakeConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // serve() closes every connection again after its script; the -1 keeps that second call from
  // closing a descriptor number that has since been reused.
  fd_ = -1;
}

FakeLoader::FakeLoader(int port, Script script) : script_(std::move(script)) { start(port); }

// Leaves script_ empty, which is how serve() knows to emulate.
FakeLoader::FakeLoader(int port, LoaderModel model) : model_(std::move(model)) { start(port); }

void FakeLoader::start(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure listen_fd_ stays -1 and no thread starts, so listening() returns false.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    std::perror("fake loader: listen");
    ::close(fd);
    return;
  }
  // Set before the thread starts, because serve() reads it without a lock.
  listen_fd_ = fd;
  thread_ = std::thread([this] { serve(); });
}

FakeLoader::~FakeLoader() {
  stop_ = true;
  // The thread polls the listening socket, so it has to finish before the socket is closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void FakeLoader::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    FakeConnection c(fd, *this);
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      script = script_;
    }
    if (script)
      script(c);
    else
      emulate(c);
    c.close();
  }
}

void FakeLoader::record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(line);
  // Runs with the mutex held: a callback that calls received() or model() on this loader would
  // deadlock.
  if (on_line_) on_line_(line);
}

void FakeLoader::on_line(std::function<void(const std::string&)> on_line) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_line_ = std::move(on_line);
}

std::vector<std::string> FakeLoader::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool FakeLoader::received_line(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : received_)
    if (l == text) return true;
  return false;
}

int FakeLoader::received_count(std::string_view prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : received_)
    if (l.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

LoaderModel FakeLoader::model() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_;
}

std::string status_block_text(const LoaderModel& m) {
  char text[4096];
  std::snprintf(
      text, sizeof text,
      "dir:%s\nfile:%s\nreadable:%d\nauto:%d\nonline:%d\nonline_count:%u\noffline_count:%u\n"
      "state:%d\ncode_size:%d\nEOT\n",
      m.dir.c_str(), m.file.c_str(), m.readable, m.auto_, m.online, m.online_count, m.offline_count,
      m.state, m.code_size);
  return text;
}

void FakeLoader::emulate(FakeConnection& c) {
  std::string greeting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    greeting = model_.greeting;
  }
  if (!c.send(greeting)) return;
  std::optional<std::string> pending_dir;
  while (auto line = c.read_line()) {
    std::string reply;
    bool closing = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      LoaderModel& m = model_;
      bool overridden = false;
      // The first matching prefix wins, and the command then leaves the model unchanged.
      for (const auto& [prefix, text] : m.replies) {
        if (line->compare(0, prefix.size(), prefix) == 0) {
          reply = text;
          overridden = true;
          break;
        }
      }
      auto starts = [&](std::string_view k) { return line->compare(0, k.size(), k) == 0; };
      if (overridden) {
      } else if (starts("dir:")) {
        pending_dir = line->substr(4);
        reply = "Ok\r\n";
      } else if (starts("file:")) {
        if (!pending_dir) {
          reply = "Err, dir must precede file\r\n";
        } else {
          m.dir = *pending_dir;
          m.file = line->substr(5);
          // Each "file:" uses up its "dir:", so another "file:" needs a new one first.
          pending_dir.reset();
          m.readable = m.file_readable ? 1 : 0;
          reply = m.readable ? "Ok\r\n" : "Ok, file unreadable\r\n";
        }
      } else if (starts("comment:")) {
        reply = "Ok\r\n";
      } else if (starts("auto:off")) {
        m.auto_ = 0;
        reply = "Ok\r\n";
      } else if (starts("auto:on")) {
        if (!m.auto_ && !m.readable) {
          reply = "Err, file not readable\r\n";
        } else {
          m.auto_ = 1;
          reply = "Ok\r\n";
        }
      } else if (starts("utf8:on") && m.knows_utf8) {
        reply = "Ok\r\n";
      } else if (starts("status")) {
        // Counted from 0 across all connections of this loader, not anew for each.
        int request = status_requests_++;
        if (request == m.close_at_status) {
          closing = true;
        } else if (m.status_block) {
          reply = m.status_block(request);
        } else {
          // The busy state goes into a copy, so the model keeps its own. With busy_status_reads at
          // 2, requests 0 and 1 show state 1 and request 2 shows the model's state.
          LoaderModel shown = m;
          if (m.busy_status_reads < 0 || request < m.busy_status_reads) shown.state = 1;
          reply = status_block_text(shown);
        }
      } else {
        reply = "Err, unknown command\r\n";
      }
    }
    if (closing) {
      c.close();
      return;
    }
    if (!reply.empty() && !c.send(reply)) return;
  }
}

}  // namespace zobrin::testing
