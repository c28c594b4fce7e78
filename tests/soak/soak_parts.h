// Pieces the long-running tests share: the programs as child processes, the virtual board host
// as its client sees it, the loader's control port, random firmware files, and what /proc says
// of a process.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client.h"
#include "tcp_client.h"

namespace zobrin::soak {

namespace fs = std::filesystem;

// A program started with the current environment; killed (SIGKILL) when still running at the
// end of its owner.
class Child {
 public:
  Child() = default;
  Child(const std::string& path, const std::vector<std::string>& args);
  ~Child();
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  pid_t pid() const { return pid_; }
  bool running();
  // SIGKILL and reap.
  void kill_now();
  // SIGTERM, then SIGKILL after timeout_ms; returns the exit status (-1 when killed).
  int stop(int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
};

// The virtual board host: `zobrin_sim serve` on a socket in TMPDIR, ZOBRIN_SIM exported.
class SimHost {
 public:
  explicit SimHost(const std::string& bin_dir);
  ~SimHost();
  // One request; the data lines in *lines, the final line returned ("ok..." or "err ...").
  std::string request(const std::string& line, std::vector<std::string>* lines = nullptr);
  bool ok(const std::string& line) { return request(line).rfind("ok", 0) == 0; }
  // The board's state word ("bootloader", "running", ...), or "" when there is no such board.
  std::string state(const std::string& board);
  // The board's flash, as the host holds it.
  std::vector<std::uint8_t> flash(const std::string& board);
  // Its event lines ("event SEQ MS KIND DETAIL").
  std::vector<std::string> events(const std::string& board);

 private:
  Child child_;
  sim::Client client_;
};

// A connection to the loader's control port that has read the greeting.
class ControlPort {
 public:
  // Tries for up to timeout_ms; check connected().
  explicit ControlPort(int timeout_ms = 15000);
  bool connected() const { return tcp_.connected(); }
  // Sends a command line (without its "\n") and returns its reply line without "\r\n"; "" when
  // none came.
  std::string command(const std::string& line);
  struct Status {
    bool valid = false;
    std::string dir, file;
    long readable = -1, auto_ = -1, online = -1, online_count = -1, offline_count = -1, state = -1;
  };
  Status status();

 private:
  test::TcpClient tcp_;
};

// Where the loader's resources stand, from /proc.
struct Usage {
  long fds = 0;
  long threads = 0;
  long rss_kib = 0;
};
Usage usage_of(pid_t pid);

// A firmware file: bytes from address 0, written as Intel HEX.
struct Firmware {
  std::vector<std::uint8_t> bytes;
};
// size random bytes whose reset vector is never blank, so a board runs them.
Firmware random_firmware(std::mt19937_64& rng, std::size_t size);
void write_intel_hex(const fs::path& file, const Firmware& firmware);

// The test's own view of a board model: what its files must fit.
struct Model {
  unsigned usage;
  std::uint32_t code_size;
  std::uint32_t block_size;
  bool arm;
};
const std::vector<Model>& models();

}  // namespace zobrin::soak
