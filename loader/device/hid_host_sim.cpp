// Host-HID backend that talks to the virtual board host over its Unix-domain socket
// (protocol in zobrin_sim/protocol.h). Used instead of the system's devices when ZOBRIN_SIM
// names the host's socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "hid_host.h"
#include "zobrin_sim/protocol.h"

namespace zobrin {
namespace {

// One connection to the host, shared by the backend and its open devices; reconnects once
// when the host closed it.
class SimChannel {
 public:
  explicit SimChannel(std::string path) : path_(std::move(path)) {}
  ~SimChannel() { disconnect(); }

  // Sends a request; true with the data lines and the final line when the host answered.
  bool request(const std::string& line, std::vector<std::string>& lines, std::string& final) {
    // Two rounds, because a connection kept from an earlier request may have been closed since,
    // which shows only when send or recv fails. The second round connects afresh and sends the
    // line again from its start; a failed connect ends the request at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !connect_host()) return false;
      if (exchange(line, lines, final)) return true;
      disconnect();
    }
    return false;
  }

 private:
  bool connect_host() {
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL, so a path of exactly its size is refused. The
    // memcpy of size() + 1 bytes below relies on this check.
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) return false;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      disconnect();
      return false;
    }
    return true;
  }

  void disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Bytes left over from the dropped connection would otherwise be read as the start of the next
    // answer.
    buffer_.clear();
  }

  bool exchange(const std::string& line, std::vector<std::string>& lines, std::string& final) {
    // Clears what a failed first attempt had collected, so the retry does not return data lines
    // twice.
    lines.clear();
    std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      // send may take only part of the text, so each round continues at sent. MSG_NOSIGNAL turns a
      // closed peer into an error return instead of a SIGPIPE that would end the process.
      ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      std::size_t nl;
      // One recv can bring several lines or a piece of one. Complete lines are taken out here; a
      // piece such as "o" of "ok" stays in buffer_ until the next recv completes it.
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // The final line is the bare word or the word and a space, so a line starting with "okay"
        // still counts as data.
        if (l == "ok" || l.rfind("ok ", 0) == 0 || l == "err" || l.rfind("err ", 0) == 0) {
          final = std::move(l);
          return true;
        }
        lines.push_back(std::move(l));
      }
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

// The whole string must be hexadecimal digits without a 0x prefix: "1F" gives 31, while "10000",
// "1Fz" and an empty string fail and leave out untouched.
bool hex16(const std::string& s, std::uint16_t& out) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size() || v > 0xFFFF) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// An interface as described by a "hid PATH VID PID REL PAGE USAGE DESC COUNT PAIRS..." line.
struct SimHidLine {
  std::string path;
  HidAttributes attributes;
  HidCaps caps;
  std::string descriptor;
};

// Fields are split at white space, so "hid /p 12 34 0100 1 2 ok 1 3:4" gives path /p, descriptor
// word "ok" and one output value with page 3 and usage 4. On false, out may be partly filled.
bool parse_hid_line(const std::string& line, SimHidLine& out) {
  std::istringstream in(line);
  std::string tag, vid, pid, rel, page, usage, count;
  if (!(in >> tag >> out.path >> vid >> pid >> rel >> page >> usage >> out.descriptor >> count) || tag != "hid") {
    return false;
  }
  if (!hex16(vid, out.attributes.vendor) || !hex16(pid, out.attributes.product) ||
      !hex16(rel, out.attributes.release) || !hex16(page, out.caps.usage_page) || !hex16(usage, out.caps.usage)) {
    return false;
  }
  int n = 0;
  auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // Bounds the loop below; a line with fewer pairs than its count is rejected there.
  if (ec != std::errc() || n < 0 || n > 64) return false;
  out.caps.output_values.clear();
  for (int i = 0; i < n; ++i) {
    std::string pair;
    if (!(in >> pair)) return false;
    auto colon = pair.find(':');
    HidOutputValue v;
    if (colon == std::string::npos || !hex16(pair.substr(0, colon), v.usage_page) ||
        !hex16(pair.substr(colon + 1), v.usage)) {
      return false;
    }
    out.caps.output_values.push_back(v);
  }
  return true;
}

// High half of each byte first: the bytes 0x01 0xAF become "01AF".
std::string to_hex(const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

// Holds no state of the device: each call names the path to the host again. The shared pointer
// keeps the channel alive even when the backend that opened the device is gone first.
class SimHidConnection : public HidConnection {
 public:
  SimHidConnection(std::shared_ptr<SimChannel> channel, std::string path)
      : channel_(std::move(channel)), path_(std::move(path)) {}

  bool attributes(HidAttributes& out) override {
    SimHidLine h;
    if (!info(h)) return false;
    out = h.attributes;
    return true;
  }

  HidCapsResult caps(HidCaps& out) override {
    SimHidLine h;
    // The descriptor word selects the result: "ok" delivers the capabilities, "nodesc" or a failed
    // request means no descriptor, and other words mean unreadable capabilities.
    if (!info(h) || h.descriptor == "nodesc") return HidCapsResult::descriptor_failed;
    if (h.descriptor != "ok") return HidCapsResult::caps_failed;
    out = h.caps;
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length) override {
    if (length == 0) return -1;
    std::vector<std::string> lines;
    std::string final;
    if (!channel_->request("hid-write " + path_ + " " + to_hex(report, length), lines, final)) return -1;
    // Success carries the byte count after "ok ", so "ok 65" returns 65. A bare "ok" or an "err"
    // line returns -1.
    if (final.rfind("ok ", 0) != 0) return -1;
    long n = -1;
    auto [p, ec] = std::from_chars(final.data() + 3, final.data() + final.size(), n);
    return ec == std::errc() ? n : -1;
  }

  bool present() override {
    std::vector<std::string> lines;
    std::string final;
    // A channel failure counts as absent, just like an answer other than "ok 1".
    return channel_->request("hid-present " + path_, lines, final) && final == "ok 1";
  }

 private:
  // Asks the host anew each time, so attributes and caps are separate round trips. Exactly one
  // data line must come back.
  bool info(SimHidLine& out) {
    std::vector<std::string> lines;
    std::string final;
    return channel_->request("hid-info " + path_, lines, final) && final == "ok" && lines.size() == 1 &&
           parse_hid_line(lines[0], out);
  }

  std::shared_ptr<SimChannel> channel_;
  std::string path_;
};

class SimHidHostBackend : public HidHost {
 public:
  explicit SimHidHostBackend(const std::string& socket_path)
      : channel_(std::make_shared<SimChannel>(socket_path)) {}

  bool enumerate(std::vector<std::string>& paths) override {
    paths.clear();
    std::vector<std::string> lines;
    std::string final;
    if (!channel_->request("hid-list", lines, final) || final != "ok") return false;
    for (const std::string& l : lines) {
      SimHidLine h;
      // A line that does not parse is left out without failing the whole list.
      if (parse_hid_line(l, h)) paths.push_back(h.path);
    }
    return true;
  }

  std::unique_ptr<HidConnection> open(const std::string& path, int* error) override {
    std::vector<std::string> lines;
    std::string final;
    // Stays the reported error when the channel fails or the host's answer has no positive error
    // number.
    int err = EIO;
    // A space or line break would split the request line into further words or requests, so such a
    // path is never sent.
    if (path.find_first_of(" \r\n") != std::string::npos) {
      err = ENOENT;
    } else if (channel_->request("hid-open " + path, lines, final)) {
      if (final == "ok") return std::make_unique<SimHidConnection>(channel_, path);
      int n = 0;
      // Skips "err " to reach the number: "err 13" gives 13. A bare "err" is only 3 characters
      // long, and min keeps the start inside the string; the empty range then fails to parse and
      // err stays EIO.
      auto [p, ec] = std::from_chars(final.data() + std::min<std::size_t>(4, final.size()),
                                     final.data() + final.size(), n);
      if (ec == std::errc() && n > 0) err = n;
    }
    if (error) *error = err;
    return nullptr;
  }

  const char* log_prefix() const override { return "HID/sim:"; }

 private:
  std::shared_ptr<SimChannel> channel_;
};

}  // namespace

std::unique_ptr<HidHost> make_sim_hid_host(const std::string& socket_path) {
  return std::make_unique<SimHidHostBackend>(socket_path);
}

}  // namespace zobrin
