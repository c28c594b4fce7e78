// Reboot-request host on the virtual board host: its running boards' serial ports, reboot HID
// interfaces and USB disks, over the host's line protocol.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "reboot_requests.h"
#include "zobrin_sim/protocol.h"

namespace zobrin {
namespace {

class SimLink {
 public:
  explicit SimLink(const std::string& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SimLink() {
    if (fd_ >= 0) close(fd_);
  }

  // Sends one request; collects its data lines and returns its final line ("ok..." or
  // "err..."), or "" when the host cannot be reached.
  std::string request(const std::string& line, std::vector<std::string>* data = nullptr) {
    if (fd_ < 0) return "";
    std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return broken();
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      std::string reply;
      if (!read_line(reply)) return broken();
      if (reply == "ok" || reply.rfind("ok ", 0) == 0 || reply.rfind("err", 0) == 0) return reply;
      if (data) data->push_back(reply);
    }
  }

 private:
  std::string broken() {
    close(fd_);
    fd_ = -1;
    return "";
  }
  bool read_line(std::string& line) {
    for (;;) {
      std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int fd_ = -1;
  std::string buffer_;
};

bool is_ok(const std::string& reply) { return reply == "ok" || reply.rfind("ok ", 0) == 0; }

// "err ERRNO TEXT" as the system's text for ERRNO; other refusals as their own text.
std::string error_text_of(const std::string& reply) {
  int number = 0;
  if (std::sscanf(reply.c_str(), "err %d", &number) == 1 && number > 0) return std::strerror(number);
  if (reply.empty()) return "virtual board host not reachable";
  return reply.size() > 4 ? reply.substr(4) : reply;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

std::string hex_bytes(const std::uint8_t* data, std::size_t length) {
  std::string text;
  char two[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", data[i]);
    text += two;
  }
  return text;
}

class SimSerialPort : public SerialPort {
 public:
  SimSerialPort(std::shared_ptr<SimLink> link, std::string path, int baud)
      : link_(std::move(link)), path_(std::move(path)), baud_(baud) {}
  bool save_config() override { return baud_ > 0; }
  bool set_baud(int baud) override { return is_ok(link_->request("serial-baud " + path_ + " " + std::to_string(baud))); }
  bool restore_config() override { return set_baud(baud_); }

 private:
  std::shared_ptr<SimLink> link_;
  std::string path_;
  int baud_;
};

class SimHidHandle : public HidHandle {
 public:
  SimHidHandle(std::shared_ptr<SimLink> link, std::string path) : link_(std::move(link)), path_(std::move(path)) {}
  bool send_feature(const std::uint8_t* report, std::size_t length) override {
    return is_ok(link_->request("hid-feature " + path_ + " " + hex_bytes(report, length)));
  }

 private:
  std::shared_ptr<SimLink> link_;
  std::string path_;
};

class SimRebootHost : public RebootHost {
 public:
  explicit SimRebootHost(const std::string& socket_path) : link_(std::make_shared<SimLink>(socket_path)) {}

  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    std::vector<std::string> lines;
    if (!is_ok(link_->request("serial-list", &lines))) return false;
    long instance = 0;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string tag, path;
      unsigned vid = 0, pid = 0;
      int baud = 0;
      if (!(in >> tag >> path >> std::hex >> vid >> pid >> std::dec >> baud) || tag != "serial") continue;
      SerialDevice d;
      d.instance = ++instance;
      d.ids_read = d.ids_multi = true;
      d.hardware_ids.push_back("USB\\VID_" + hex4(vid) + "&PID_" + hex4(pid));
      d.key_opened = d.port_name_read = true;
      d.port_name = path;
      bauds_[path] = baud;
      out.push_back(std::move(d));
    }
    return true;
  }

  bool port_path(const std::string& port_name, std::string& path) override {
    if (port_name.empty()) return false;
    path = port_name;
    return true;
  }

  std::unique_ptr<SerialPort> open_serial(const std::string& path, std::string& error_text) override {
    std::string reply = link_->request("serial-open " + path);
    if (!is_ok(reply)) {
      error_text = error_text_of(reply);
      return nullptr;
    }
    auto baud = bauds_.find(path);
    return std::make_unique<SimSerialPort>(link_, path, baud == bauds_.end() ? 0 : baud->second);
  }

  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    std::vector<std::string> lines;
    if (!is_ok(link_->request("hid-list", &lines))) return;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string tag, path, desc;
      unsigned vid = 0, pid = 0, rel = 0, page = 0, usage = 0;
      if (!(in >> tag >> path >> std::hex >> vid >> pid >> rel >> page >> usage >> desc) || tag != "hid") continue;
      if (!is_ok(link_->request("hid-open " + path))) continue;
      HidInterface h;
      h.handle = std::make_unique<SimHidHandle>(link_, path);
      h.attributes_read = true;
      h.vendor = static_cast<std::uint16_t>(vid);
      h.product = static_cast<std::uint16_t>(pid);
      h.caps_read = desc == "ok";
      h.usage_page = static_cast<std::uint16_t>(page);
      out.push_back(std::move(h));
    }
  }

  bool list_disks(std::vector<DiskDevice>& out) override {
    out.clear();
    disk_paths_.clear();
    std::vector<std::string> lines;
    if (!is_ok(link_->request("disk-list", &lines))) return false;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string tag, path;
      unsigned vid = 0, pid = 0;
      if (!(in >> tag >> path >> std::hex >> vid >> pid) || tag != "disk") continue;
      // The disk itself, then the USB device it belongs to.
      out.push_back(DiskDevice{{"SIMDISK\\" + path, "USB\\VID_" + hex4(vid) + "&PID_" + hex4(pid) + "\\" + path}});
      disk_paths_.push_back(path);
    }
    return true;
  }

  bool request_eject(std::size_t disk, std::size_t /*level*/) override {
    if (disk >= disk_paths_.size()) return false;
    return is_ok(link_->request("disk-eject " + disk_paths_[disk]));
  }

 private:
  std::shared_ptr<SimLink> link_;
  std::map<std::string, int> bauds_;
  std::vector<std::string> disk_paths_;
};

}  // namespace

std::unique_ptr<RebootHost> make_sim_reboot_host(const std::string& socket_path) {
  return std::make_unique<SimRebootHost>(socket_path);
}

}  // namespace zobrin
