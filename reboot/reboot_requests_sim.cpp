// Reboot-request host on the virtual board host: its running boards' serial ports, reboot HID
// interfaces and USB disks, over the host's line protocol; one client of the host serves the
// shared HID layer's sim backend and the serial and disk requests here.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "reboot_hid.h"
#include "reboot_requests.h"
#include "sim_client.h"
#include "string_printf.h"

namespace zobrin {
namespace {

// One request over the shared client: its final line ("ok..." or "err..."), or "" when the
// host cannot be reached, with the data lines in *data when data is not null.
std::string ask(SimClient& client, const std::string& line,
                std::vector<std::string>* data = nullptr) {
  std::vector<std::string> lines;
  std::string final;
  if (!client.request(line, lines, final)) return "";
  if (data) *data = std::move(lines);
  return final;
}

bool is_ok(const std::string& reply) { return sim_reply_ok(reply); }

// "err ERRNO TEXT" as the system's text for ERRNO; other refusals as their own text.
std::string error_text_of(const std::string& reply) {
  int number = 0;
  if (std::sscanf(reply.c_str(), "err %d", &number) == 1 && number > 0)
    return std::strerror(number);
  if (reply.empty()) return "virtual board host not reachable";
  return reply.size() > 4 ? reply.substr(4) : reply;
}

std::string hex4(unsigned value) { return format_text("%04X", value & 0xFFFFu); }

class SimSerialPort : public SerialPort {
 public:
  SimSerialPort(std::shared_ptr<SimClient> link, std::string path, int baud)
      : link_(std::move(link)), path_(std::move(path)), baud_(baud) {}
  bool save_config() override { return baud_ > 0; }
  bool set_baud(int baud) override {
    return is_ok(ask(*link_, "serial-baud " + path_ + " " + std::to_string(baud)));
  }
  bool restore_config() override { return set_baud(baud_); }

 private:
  std::shared_ptr<SimClient> link_;
  std::string path_;
  int baud_;
};

class SimRebootHost : public RebootHost {
 public:
  explicit SimRebootHost(const std::string& socket_path)
      : link_(std::make_shared<SimClient>(socket_path)), hid_(make_sim_hid_host(link_)) {}

  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    std::vector<std::string> lines;
    if (!is_ok(ask(*link_, "serial-list", &lines))) return false;
    long instance = 0;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string tag, path;
      unsigned vid = 0, pid = 0;
      int baud = 0;
      if (!(in >> tag >> path >> std::hex >> vid >> pid >> std::dec >> baud) || tag != "serial")
        continue;
      SerialDevice d;
      d.instance = ++instance;
      d.ids_read = d.ids_multi = true;
      d.hardware_ids.push_back("USB\\VID_" + hex4(vid) + "&PID_" + hex4(pid));
      d.key_opened = d.port_name_read = true;
      d.port_name = path;
      d.location = hid_->location(path);  // the board's name, as for its HID interfaces
      for (std::string word; in >> word;) {
        if (word.rfind("serial=", 0) == 0) d.serial_number = word.substr(7);
      }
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

  std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                          std::string& error_text) override {
    std::string reply = ask(*link_, "serial-open " + path);
    if (!is_ok(reply)) {
      error_text = error_text_of(reply);
      return nullptr;
    }
    auto baud = bauds_.find(path);
    return std::make_unique<SimSerialPort>(link_, path, baud == bauds_.end() ? 0 : baud->second);
  }

  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    zobrin::list_hid_interfaces(*hid_, out);
  }

  bool list_disks(std::vector<DiskDevice>& out) override {
    out.clear();
    disk_paths_.clear();
    std::vector<std::string> lines;
    if (!is_ok(ask(*link_, "disk-list", &lines))) return false;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string tag, path;
      unsigned vid = 0, pid = 0;
      if (!(in >> tag >> path >> std::hex >> vid >> pid) || tag != "disk") continue;
      // The disk itself, then the USB device it belongs to.
      out.push_back(DiskDevice{
          {"SIMDISK\\" + path, "USB\\VID_" + hex4(vid) + "&PID_" + hex4(pid) + "\\" + path}});
      disk_paths_.push_back(path);
    }
    return true;
  }

  bool request_eject(std::size_t disk, std::size_t /*level*/) override {
    if (disk >= disk_paths_.size()) return false;
    return is_ok(ask(*link_, "disk-eject " + disk_paths_[disk]));
  }

 private:
  std::shared_ptr<SimClient> link_;
  std::unique_ptr<HidHost> hid_;
  std::map<std::string, int> bauds_;
  std::vector<std::string> disk_paths_;
};

}  // namespace

std::unique_ptr<RebootHost> make_sim_reboot_host(const std::string& socket_path) {
  return std::make_unique<SimRebootHost>(socket_path);
}

}  // namespace zobrin
