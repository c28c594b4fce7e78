// A scripted stand-in for the loader's control port, on real loopback TCP, for what only a fake
// can provoke: foreign greetings, silence, broken status blocks, closed connections.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zobrin::testing {

class FakeLoader;

// One accepted connection, seen from the server's side.
class FakeConnection {
 public:
  FakeConnection(int fd, FakeLoader& owner) : fd_(fd), owner_(owner) {}
  // Returns true when all of text was sent.
  bool send(std::string_view text);
  // Returns the next line without its "\n", or nothing when the client closed the connection,
  // the server is stopping, or timeout_ms passed.
  std::optional<std::string> read_line(int timeout_ms = 10000);
  // Closes the connection at once.
  void close();

 private:
  int fd_;
  FakeLoader& owner_;
  std::string pending_;
};

// What the emulated loader holds and how it answers.
struct LoaderModel {
  std::string greeting = "Zobrin Loader 1.36\r\n";
  std::string dir, file;
  int readable = 0, auto_ = 0, online = 0, state = 0, code_size = 64512;
  unsigned online_count = 0, offline_count = 0;
  // What "file:" leaves in readable.
  bool file_readable = true;
  // Whether "utf8:on" is known; loaders before it answer "Err, unknown command".
  bool knows_utf8 = false;
  // Status requests answered with state 1 before the loader turns idle (-1: always busy).
  int busy_status_reads = 0;
  // Replies that replace the usual one for a command beginning with the key; an empty reply
  // means no reply at all.
  std::vector<std::pair<std::string, std::string>> replies;
  // The status request (counted from 0) at which the loader closes the connection instead of
  // answering, as when its window is closed; -1: never.
  int close_at_status = -1;
  // When set, replaces the whole status block.
  std::function<std::string(int request)> status_block;
};

class FakeLoader {
 public:
  using Script = std::function<void(FakeConnection&)>;
  // Listens on 127.0.0.1:port and runs script for each accepted connection, one at a time.
  FakeLoader(int port, Script script);
  // Emulates the loader's protocol with model (read it back through model()).
  FakeLoader(int port, LoaderModel model);
  ~FakeLoader();

  // Returns true when the listening socket is open.
  bool listening() const { return listen_fd_ >= 0; }
  int connections() const { return connections_; }
  // Every line the clients sent, in order.
  std::vector<std::string> received() const;
  // Returns true when some received line equals text.
  bool received_line(std::string_view text) const;
  // Returns how many received lines begin with prefix.
  int received_count(std::string_view prefix) const;
  LoaderModel model() const;
  bool stopping() const { return stop_; }
  // Calls on_line with every line received from now on, as it arrives (on the server's thread).
  void on_line(std::function<void(const std::string&)> on_line);

 private:
  friend class FakeConnection;
  void start(int port);
  void serve();
  void emulate(FakeConnection& c);
  void record(const std::string& line);

  int listen_fd_ = -1;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::function<void(const std::string&)> on_line_;
  LoaderModel model_;
  int status_requests_ = 0;
  std::thread thread_;
};

// The status block as the loader writes it.
std::string status_block_text(const LoaderModel& m);

}  // namespace zobrin::testing
