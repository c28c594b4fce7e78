/*
 * Starts the programs under test as child processes and talks to them as their clients do. SimHost
 * owns a Child and a client on its socket, and ControlPort holds one TCP connection to the loader.
 * Both start by retrying until the other side answers. Text replies and /proc files are searched
 * by line prefix through field_of. The firmware half makes random images, writes them as Intel HEX
 * and lists the board models they are sized for.
 */
#include "soak_parts.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "commands.h"

extern char** environ;

namespace zobrin::soak {

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An empty TMPDIR counts as unset, as otherwise the socket path would start at the root directory.
std::string tmp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The number after key at the start of a line, or -1 when no line starts with it. The search
// includes the preceding newline, so callers put "\n" before the text to make its first line
// findable. strtol skips blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
long field_of(const std::string& text, const std::string& key) {
  std::size_t at = text.find("\n" + key);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + 1 + key.size(), nullptr, 10);
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, so all must stay unchanged until the spawn returns;
  // posix_spawn needs the null at the end.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + path);
}

Child::~Child() {
  if (pid_ > 0) kill_now();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first, or nothing would be left to kill or reap it.
    if (pid_ > 0) kill_now();
    pid_ = other.pid_;
    // Without this the destructor of the moved-from object, such as the temporary in SimHost's
    // constructor, would kill the process just taken over.
    other.pid_ = -1;
  }
  return *this;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    // The process is reaped here and the kernel may reuse its number, so it must never be
    // signalled again. Its exit status is dropped: a later stop() returns -1.
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Polls every 10 ms, so the default 5000 allows 500 polls before SIGKILL. A process ended by a
// signal, SIGTERM included, also gives -1.
int Child::stop(int timeout_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pause_ms(10);
  }
  kill_now();
  return -1;
}

// ZOBRIN_SIM is set before the spawn because the child gets its copy of the environment there. If
// the constructor throws later, child_ is already a complete member and its destructor kills the
// host.
SimHost::SimHost(const std::string& bin_dir) {
  const std::string socket = tmp_dir() + "/soak-sim.sock";
  ::setenv("ZOBRIN_SIM", socket.c_str(), 1);
  child_ = Child(bin_dir + "/zobrin_sim", {"serve"});
  // Up to 200 tries 50 ms apart, about ten seconds, each with a fresh client. When all fail, the
  // connect below supplies the error text.
  for (int i = 0; i < 200; ++i) {
    sim::Client probe;
    if (probe.connect(socket).empty()) break;
    pause_ms(50);
  }
  const std::string e = client_.connect(socket);
  if (!e.empty()) throw std::runtime_error(e);
}

// Asks the host to stop over the socket first and ignores the answer, as child_.stop() follows
// with SIGTERM and, if needed, SIGKILL.
SimHost::~SimHost() {
  std::vector<std::string> lines;
  std::string final;
  client_.request("stop", lines, final);
  child_.stop();
}

std::string SimHost::request(const std::string& line, std::vector<std::string>* lines) {
  std::vector<std::string> data;
  std::string final;
  // Only a failed client call throws; a final line that reaches the caller still has to be checked
  // for "ok".
  if (!client_.request(line, data, final)) throw std::runtime_error("virtual board host: " + final);
  if (lines) *lines = std::move(data);
  return final;
}

std::string SimHost::state(const std::string& board) {
  std::vector<std::string> lines;
  if (request("list", &lines).rfind("ok", 0) != 0) return "";
  for (const std::string& l : lines) {
    // The trailing space keeps board "1" from matching the line of board "10".
    const std::string prefix = "board " + board + " ";
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  }
  return "";
}

// Joins the decoded "data " lines in the order they arrive; empty when the host does not answer
// "ok".
std::vector<std::uint8_t> SimHost::flash(const std::string& board) {
  std::vector<std::string> lines;
  std::vector<std::uint8_t> all, part;
  if (request("dump flash " + board, &lines).rfind("ok", 0) != 0) return all;
  for (const std::string& l : lines) {
    if (l.rfind("data ", 0) == 0 && sim::from_hex(l.substr(5), part))
      all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::vector<std::string> SimHost::events(const std::string& board) {
  std::vector<std::string> lines;
  request("events " + board, &lines);
  return lines;
}

ControlPort::ControlPort(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (tcp_.connect_to(3149) && tcp_.read_until("\r\n", 5000).rfind("Zobrin Loader ", 0) == 0)
      return;
    // A connection without the expected greeting is dropped, so the next try starts afresh.
    tcp_.close_now();
    pause_ms(100);
  }
}

std::string ControlPort::command(const std::string& line) {
  if (!tcp_.send(line + "\n")) return "";
  std::string reply = tcp_.read_until("\r\n", 15000);
  return reply.empty() ? reply : reply.substr(0, reply.size() - 2);
}

// Fields missing from the reply keep -1 or an empty string. valid needs four of the numbers but
// neither of the two counts.
ControlPort::Status ControlPort::status() {
  Status s;
  if (!tcp_.send("status\n")) return s;
  const std::string block = "\n" + tcp_.read_until("EOT\n", 15000);
  // The added newline and "EOT\n" make five characters, so anything shorter has no complete reply
  // in it.
  if (block.size() < 5) return s;
  auto text = [&](const std::string& key) {
    std::size_t at = block.find("\n" + key);
    if (at == std::string::npos) return std::string();
    at += 1 + key.size();
    return block.substr(at, block.find('\n', at) - at);
  };
  s.dir = text("dir:");
  s.file = text("file:");
  s.readable = field_of(block, "readable:");
  s.auto_ = field_of(block, "auto:");
  s.online = field_of(block, "online:");
  s.online_count = field_of(block, "online_count:");
  s.offline_count = field_of(block, "offline_count:");
  s.state = field_of(block, "state:");
  s.valid = s.readable >= 0 && s.auto_ >= 0 && s.online >= 0 && s.state >= 0;
  return s;
}

// For a process that is gone nothing throws: fds stays 0, while threads and rss_kib become -1.
Usage usage_of(pid_t pid) {
  Usage u;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) ++u.fds;
  std::ifstream in(proc / "status");
  const std::string status = "\n" + std::string(std::istreambuf_iterator<char>(in), {});
  u.threads = field_of(status, "Threads:");
  u.rss_kib = field_of(status, "VmRSS:");
  return u;
}

Firmware random_firmware(std::mt19937_64& rng, std::size_t size) {
  Firmware f;
  f.bytes.resize(size);
  // One draw per byte, so a generator in the same state gives the same image again.
  for (std::uint8_t& b : f.bytes) b = static_cast<std::uint8_t>(rng());
  // Neither an erased reset vector (the board would come straight back) nor 0xFF at the words
  // an ARM board starts from.
  for (std::size_t i = 0; i < 8 && i < size; ++i) f.bytes[i] = static_cast<std::uint8_t>(0x10 + i);
  return f;
}

// Writes data records of up to 16 bytes, then the end record. As 16 divides 0x10000, no record
// crosses a 64 KiB boundary.
void write_intel_hex(const fs::path& file, const Firmware& firmware) {
  std::ofstream out(file, std::ios::binary);
  auto record = [&](unsigned type, unsigned address, const std::uint8_t* data, std::size_t n) {
    char text[16];
    unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(n), address & 0xFFFF,
                  type);
    out << text;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(text, sizeof text, "%02X", data[i]);
      out << text;
      sum += data[i];
    }
    // The checksum makes all bytes of the record add up to 0 modulo 256. The end record sums to 1,
    // giving FF and the line ":00000001FF". The outer mask turns 0x100 into 00.
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << text;
  };
  unsigned upper = 0;
  for (std::size_t at = 0; at < firmware.bytes.size(); at += 16) {
    // A type 4 record sets the upper address half for the data after it. At 0x10000 upper becomes
    // 1 and ":020000040001F9" is written; images up to 64 KiB get none.
    if ((at >> 16) != upper) {
      upper = static_cast<unsigned>(at >> 16);
      const std::uint8_t hi[2] = {static_cast<std::uint8_t>(upper >> 8),
                                  static_cast<std::uint8_t>(upper)};
      record(4, 0, hi, 2);
    }
    const std::size_t n = std::min<std::size_t>(16, firmware.bytes.size() - at);
    record(0, static_cast<unsigned>(at & 0xFFFF), firmware.bytes.data() + at, n);
  }
  record(1, 0, nullptr, 0);
}

// Each code_size is a whole number of blocks, such as 0x3E00 / 128 = 124. The table is built once,
// so the reference stays valid.
const std::vector<Model>& models() {
  static const std::vector<Model> table = {
      {0x19, 0x3E00, 128, false},   {0x1A, 0xFC00, 256, false},  {0x1B, 0x7E00, 128, false},
      {0x1C, 0x1FC00, 256, false},  {0x1D, 0x20000, 1024, true}, {0x1E, 0x40000, 1024, true},
      {0x1F, 0x80000, 1024, true},  {0x20, 0xF800, 512, true},   {0x21, 0x40000, 1024, true},
      {0x22, 0x100000, 1024, true},
  };
  return table;
}

}  // namespace zobrin::soak
