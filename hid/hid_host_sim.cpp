// Host-HID backend that talks to the virtual board host over its socket, Unix-domain or
// loopback TCP (protocol in sim_protocol.h). Used instead of the system's devices when
// ZOBRIN_SIM names the host's socket.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <string_view>
#include <thread>

#include "hid_host.h"
#include "posix_open_error.h"
#include "sim_client.h"
#include "sim_link.h"
#include "sim_protocol.h"

namespace zobrin {
namespace {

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
  std::string serial_number;
};

bool parse_hid_line(const std::string& line, SimHidLine& out) {
  std::istringstream in(line);
  std::string tag, vid, pid, rel, page, usage, count;
  if (!(in >> tag >> out.path >> vid >> pid >> rel >> page >> usage >> out.descriptor >> count) ||
      tag != "hid") {
    return false;
  }
  if (!hex16(vid, out.attributes.vendor) || !hex16(pid, out.attributes.product) ||
      !hex16(rel, out.attributes.release) || !hex16(page, out.caps.usage_page) ||
      !hex16(usage, out.caps.usage)) {
    return false;
  }
  int n = 0;
  auto [p, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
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
  // KEY=VALUE words follow; keys of later hosts are skipped.
  out.serial_number.clear();
  for (std::string word; in >> word;) {
    if (word.rfind("serial=", 0) == 0) out.serial_number = word.substr(7);
  }
  return true;
}

// NAME of a "sim:NAME:KIND GEN" path; empty for any other text.
std::string board_of_path(const std::string& path) {
  static constexpr std::string_view prefix = "sim:";
  if (path.compare(0, prefix.size(), prefix) != 0) return {};
  const std::size_t end = path.find(':', prefix.size());
  if (end == std::string::npos || end == prefix.size()) return {};
  return path.substr(prefix.size(), end - prefix.size());
}

// What mends a refused open on the host: the fault set for that interface taken off again
// (its running-mode HID interface has a fault of its own, the bootloader's the other).
std::string refusal_hint(const std::string& path) {
  const std::string board = board_of_path(path);
  if (board.empty()) return {};
  const bool running = path.compare(4 + board.size(), 4, ":hid") == 0;
  return "the virtual board host refuses it as set: zobrin_sim set " + board +
         (running ? " run_open_refused=0" : " open_refused=0");
}

// The host's words after "err"; a refusal that gives none still says that it was one.
std::string refusal_text(const std::string& final) {
  const std::size_t from = final.find_first_not_of(' ', 3);
  const std::size_t to = final.find_last_not_of(' ');
  if (from == std::string::npos || final.compare(0, 3, "err") != 0)
    return "refused without a reason";
  return final.substr(from, to + 1 - from);
}

std::string to_hex(const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

// How the programs sharing a host claim its boards.
enum class ClaimBy {
  none,
  lock_file,  // a file beside the host's socket, locked
  host,       // the host itself, for a connection of the claim's own (the TCP endpoint)
};

// The host's answer to one request on a link of its own: its first line, without the line end;
// empty when none came.
std::string first_reply(std::intptr_t link, const std::string& request) {
  const std::string out = request + "\n";
  if (!sim_link::send_all(link, out.data(), out.size())) return {};
  std::string in;
  std::size_t lf;
  while ((lf = in.find('\n')) == std::string::npos && in.size() < 4096) {
    char chunk[512];
    const long n = sim_link::receive(link, chunk, sizeof chunk);
    if (n <= 0) return {};
    in.append(chunk, static_cast<std::size_t>(n));
  }
  if (lf == std::string::npos) return {};
  in.resize(lf);
  if (!in.empty() && in.back() == '\r') in.pop_back();
  return in;
}

class SimHidConnection : public HidConnection {
 public:
  SimHidConnection(std::shared_ptr<SimClient> channel, std::string path, ClaimBy claim_by,
                   std::string lock_path)
      : channel_(std::move(channel)),
        path_(std::move(path)),
        claim_by_(claim_by),
        lock_path_(std::move(lock_path)) {}
  ~SimHidConnection() override {
    if (lock_fd_ >= 0) sim_link::unlock_claim(lock_fd_, lock_path_);
    if (claim_link_ >= 0) sim_link::close_host(claim_link_);
  }

  bool attributes(HidAttributes& out) override {
    SimHidLine h;
    if (!info(h)) return false;
    out = h.attributes;
    return true;
  }

  HidCapsResult caps(HidCaps& out, std::string& /*reason*/) override {
    SimHidLine h;
    if (!info(h) || h.descriptor == "nodesc") return HidCapsResult::descriptor_failed;
    if (h.descriptor != "ok") return HidCapsResult::caps_failed;
    out = h.caps;
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    if (length == 0) {
      reason = "empty report";
      return -1;
    }
    std::string final;
    if (!ask("hid-write " + path_ + " " + to_hex(report, length), final, reason)) return -1;
    if (final.rfind("ok ", 0) == 0) {
      long n = -1;
      auto [p, ec] = std::from_chars(final.data() + 3, final.data() + final.size(), n);
      // A count below zero or past the report is no count a write can have.
      if (ec == std::errc() && p == final.data() + final.size() && n >= 0 &&
          static_cast<std::size_t>(n) <= length)
        return n;
    }
    reason = "unexpected reply \"" + final + "\"";
    return -1;
  }

  bool send_feature(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    if (length == 0) {
      reason = "empty report";
      return false;
    }
    std::string final;
    return ask("hid-feature " + path_ + " " + to_hex(report, length), final, reason);
  }

  bool present() override {
    std::vector<std::string> lines;
    std::string final;
    return channel_->request("hid-present " + path_, lines, final) && final == "ok 1";
  }

  // Programs that share the host's socket lock a file beside it, one per board. A file that
  // cannot be locked (another user's, say) may well be another's claim, so only a lock taken
  // is one. On the TCP endpoint the host keeps the claim for a connection that stays open as
  // long as this one: it ends with this process however that ends. A claim the host could not
  // be asked for is none either.
  bool claim() override {
    if (lock_fd_ >= 0 || claim_link_ >= 0) return true;
    if (claim_by_ == ClaimBy::none) return true;
    if (claim_by_ == ClaimBy::lock_file) {
      const std::intptr_t lock = sim_link::lock_claim(lock_path_);
      if (lock >= 0) lock_fd_ = lock;
      return lock >= 0;
    }
    const std::intptr_t link = sim_link::connect_host(channel_->endpoint());
    if (link < 0) return false;
    if (first_reply(link, "hid-claim " + path_) != "ok") {
      sim_link::close_host(link);
      return false;
    }
    claim_link_ = link;
    return true;
  }

 private:
  // One request whose answer is "ok..." (in final) or "err TEXT" (TEXT in reason): true for ok.
  bool ask(const std::string& request, std::string& final, std::string& reason) {
    std::vector<std::string> lines;
    if (!channel_->request(request, lines, final)) {
      reason = channel_->unreachable();
      return false;
    }
    if (sim_reply_ok(final)) return true;
    reason = refusal_text(final);
    return false;
  }

  bool info(SimHidLine& out) {
    std::vector<std::string> lines;
    std::string final;
    return channel_->request("hid-info " + path_, lines, final) && final == "ok" &&
           lines.size() == 1 && parse_hid_line(lines[0], out);
  }

  std::shared_ptr<SimClient> channel_;
  std::string path_;
  ClaimBy claim_by_;
  std::string lock_path_;
  std::intptr_t lock_fd_ = -1;
  std::intptr_t claim_link_ = -1;  // the host's connection that holds the claim
};

// The host's pushes on a connection of their own, read by a thread of the watch's own. Lines
// that come in one read are told as one change.
class SimChangeWatch : public HidChangeWatch {
 public:
  SimChangeWatch(std::intptr_t link, std::string received, std::function<void()> on_change)
      : link_(link),
        thread_([this, received = std::move(received), on_change = std::move(on_change)] {
          run(received, on_change);
        }) {}
  ~SimChangeWatch() override {
    sim_link::shut_down(link_);
    thread_.join();
    sim_link::close_host(link_);
  }

 private:
  void run(std::string in, const std::function<void()>& on_change) {
    bool skipping = false;
    for (;;) {
      if (take_sim_changes(in, skipping)) on_change();
      char chunk[512];
      const long n = sim_link::receive(link_, chunk, sizeof chunk);
      if (n <= 0) return;
      in.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::intptr_t link_;
  std::thread thread_;
};

class SimHidHostBackend : public HidHost {
 public:
  // lock_prefix: where the claim lock files go (the board's name is appended), for lock_file.
  SimHidHostBackend(std::shared_ptr<SimClient> channel, ClaimBy claim_by, std::string lock_prefix)
      : channel_(std::move(channel)), claim_by_(claim_by), lock_prefix_(std::move(lock_prefix)) {}

  bool enumerate(std::vector<std::string>& paths) override {
    paths.clear();
    std::vector<std::string> lines;
    std::string final;
    if (!channel_->request("hid-list", lines, final) || final != "ok") return false;
    for (const std::string& l : lines) {
      SimHidLine h;
      if (parse_hid_line(l, h)) paths.push_back(h.path);
    }
    return true;
  }

  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override {
    std::vector<std::string> lines;
    std::string final;
    HidOpenError why;
    if (path.find_first_of(" \r\n") != std::string::npos) {
      why = posix_open_error(ENOENT);
    } else if (!channel_->request("hid-open " + path, lines, final)) {
      why.text = channel_->unreachable();
    } else if (final == "ok") {
      const std::string board = board_of_path(path);
      const ClaimBy by =
          claim_by_ == ClaimBy::lock_file && board.empty() ? ClaimBy::none : claim_by_;
      return std::make_unique<SimHidConnection>(
          channel_, path, by, by == ClaimBy::lock_file ? lock_prefix_ + board : "");
    } else {
      // "err ERRNO TEXT"
      int n = 0;
      const char* digits = final.data() + std::min<std::size_t>(4, final.size());
      auto [p, ec] = std::from_chars(digits, final.data() + final.size(), n);
      why = posix_open_error(ec == std::errc() && n > 0 ? n : EIO);
      const std::size_t text =
          final.find_first_not_of(' ', static_cast<std::size_t>(p - final.data()));
      if (ec == std::errc() && *p == ' ' && text != std::string::npos)
        why.text = final.substr(text, final.find_last_not_of(' ') + 1 - text);
      if (why.failure == HidOpenFailure::no_permission) why.hint = refusal_hint(path);
    }
    if (error) *error = why;
    return nullptr;
  }

  // The host describes an interface to anyone, whether or not it may be opened: as sysfs does.
  bool identify_unopened(const std::string& path, HidAttributes& out) override {
    SimHidLine h;
    if (!info(path, h)) return false;
    out = h.attributes;
    return true;
  }
  bool caps_unopened(const std::string& path, HidCaps& out) override {
    SimHidLine h;
    if (!info(path, h) || h.descriptor != "ok") return false;
    out = h.caps;
    return true;
  }

  std::string serial_number_unopened(const std::string& path) override {
    SimHidLine h;
    return info(path, h) ? h.serial_number : std::string();
  }

  std::string location(const std::string& path) override { return board_of_path(path); }

  // A connection of its own: once it watches, the host sends nothing else on it.
  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()> on_change,
                                                std::string* reason) override {
    const auto refuse = [reason](std::string why) -> std::unique_ptr<HidChangeWatch> {
      if (reason) *reason = std::move(why);
      return nullptr;
    };
    std::string refused;
    const std::intptr_t link = sim_link::connect_host(channel_->endpoint(), &refused);
    if (link < 0) return refuse(refused.empty() ? "virtual board host not reachable" : refused);
    static constexpr std::string_view kRequest = "hid-watch\n";
    std::string in;
    std::size_t lf = std::string::npos;
    bool sent = sim_link::send_all(link, kRequest.data(), kRequest.size());
    while (sent && (lf = in.find('\n')) == std::string::npos && in.size() < 4096) {
      char chunk[512];
      const long n = sim_link::receive(link, chunk, sizeof chunk);
      if (n <= 0) break;
      in.append(chunk, static_cast<std::size_t>(n));
    }
    if (lf == std::string::npos) {
      sim_link::close_host(link);
      return refuse("virtual board host not reachable");
    }
    std::string reply = in.substr(0, lf);
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    if (reply != "ok") {
      sim_link::close_host(link);
      return refuse(reply.rfind("err ", 0) == 0 ? refusal_text(reply)
                                                : "unexpected reply \"" + reply + "\"");
    }
    return std::make_unique<SimChangeWatch>(link, in.substr(lf + 1), std::move(on_change));
  }

  const char* log_prefix() const override { return "HID/sim:"; }
  // The connection to the host, the watch's own, and the claim file (and the next, while a
  // board comes back as another interface).
  int descriptors_per_board() const override { return 4; }

 private:
  bool info(const std::string& path, SimHidLine& out) {
    if (path.find_first_of(" \r\n") != std::string::npos) return false;
    std::vector<std::string> lines;
    std::string final;
    return channel_->request("hid-info " + path, lines, final) && final == "ok" &&
           lines.size() == 1 && parse_hid_line(lines[0], out);
  }

  std::shared_ptr<SimClient> channel_;
  ClaimBy claim_by_;
  std::string lock_prefix_;
};

}  // namespace

std::unique_ptr<HidHost> make_sim_hid_host(std::shared_ptr<SimClient> client) {
  return std::make_unique<SimHidHostBackend>(std::move(client), ClaimBy::none, std::string());
}

std::unique_ptr<HidHost> make_sim_hid_host(const std::string& socket_path) {
  // Claim files go beside a socket; the TCP form has no place of its own for them.
  const bool tcp = sim::protocol::tcp_port(socket_path) != 0;
  return std::make_unique<SimHidHostBackend>(std::make_shared<SimClient>(socket_path),
                                             tcp ? ClaimBy::host : ClaimBy::lock_file,
                                             tcp ? std::string() : socket_path + ".claim.");
}

}  // namespace zobrin
