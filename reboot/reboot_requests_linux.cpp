// Linux reboot-request host. Devices are found in sysfs by their USB ancestry and opened under
// the device root, HID interfaces through the shared hidraw backend; the board's USB disk goes
// away through udisks2, unmounted and then ejected, so that no filesystem on it is cut off
// mid-write and the board's other interfaces stay for its reboot request.
#include "reboot_requests_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <systemd/sd-bus.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hid_host_linux.h"
#include "reboot_hid.h"
#include "sim_environment.h"
#include "string_printf.h"
#include "sysfs_linux.h"

namespace zobrin {
namespace fs = std::filesystem;
namespace {

using sysfs::class_entries;
using sysfs::natural_less;
using sysfs::read_attribute;
using sysfs::resolve;
using sysfs::UsbDevice;

// The mask keeps the low 16 bits, so the result is exactly four upper-case digits: 0x483 becomes
// "0483", the form used in Windows hardware ids.
std::string hex4(unsigned value) { return format_text("%04X", value & 0xFFFFu); }

// --- serial ports ---------------------------------------------------------------------------

class LinuxSerialPort : public SerialPort {
 public:
  explicit LinuxSerialPort(int fd) : fd_(fd) {}
  ~LinuxSerialPort() override {
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted before the
    // close. Otherwise it could outlast this object while another process still has the port open.
    // The lock taken in open_serial needs no such step: it goes with the descriptor.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  // The assignment is meant: the result is both kept and returned. Until it is true, set_baud and
  // restore_config refuse, since saved_ holds no real settings.
  bool save_config() override { return saved_ok_ = tcgetattr(fd_, &saved_) == 0; }
  bool set_baud(int baud) override {
    speed_t speed;
    if (!saved_ok_ || !speed_of(baud, speed)) return false;
    // The change is made on a copy, so saved_ stays as it was read and restore_config can put it
    // back. TCSANOW applies the speed at once instead of waiting for pending output.
    termios changed = saved_;
    if (cfsetispeed(&changed, speed) != 0 || cfsetospeed(&changed, speed) != 0) return false;
    return tcsetattr(fd_, TCSANOW, &changed) == 0;
  }
  bool restore_config() override { return saved_ok_ && tcsetattr(fd_, TCSANOW, &saved_) == 0; }

 private:
  // termios takes speed codes, not plain numbers, so a rate must be in this table to be usable.
  // 134 gives B134; 57600 is not listed, so set_baud returns false before touching the port.
  static bool speed_of(int baud, speed_t& speed) {
    static constexpr struct {
      int baud;
      speed_t speed;
    } speeds[] = {{134, B134},   {300, B300},     {1200, B1200},
                  {9600, B9600}, {19200, B19200}, {115200, B115200}};
    for (const auto& s : speeds)
      if (s.baud == baud) {
        speed = s.speed;
        return true;
      }
    return false;
  }
  int fd_;
  termios saved_{};
  bool saved_ok_ = false;
};

// --- host -----------------------------------------------------------------------------------

class LinuxRebootHost : public RebootHost {
 public:
  LinuxRebootHost(const std::string& sysfs_root, const std::string& dev_root,
                  std::unique_ptr<DiskService> disks, UdevRulePlaces rule_places)
      : sys_(resolve(sysfs_root)),
        dev_(dev_root),
        hid_(sysfs_root, dev_root, std::move(rule_places)),
        disks_(std::move(disks)) {}

  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    if (sys_.empty() || !fs::is_directory(sys_ / "class" / "tty")) return false;
    long instance = 0;
    for (const auto& name : class_entries(sys_ / "class" / "tty")) {
      fs::path device = resolve(sys_ / "class" / "tty" / name / "device");
      UsbDevice usb;
      if (device.empty() || !sysfs::usb_ancestor(sys_, device, usb)) continue;  // not a USB port
      SerialDevice d;
      d.instance = ++instance;
      d.ids_read = d.ids_multi = true;
      std::string base = "USB\\VID_" + hex4(usb.vendor) + "&PID_" + hex4(usb.product);
      if (usb.has_release) d.hardware_ids.push_back(base + "&REV_" + hex4(usb.release));
      d.hardware_ids.push_back(base);
      d.key_opened = d.port_name_read = true;
      d.port_name = (fs::path(dev_) / name).string();
      d.location = usb.dir.filename().string();  // as the HID layer's location
      d.serial_number = usb.serial;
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
    // O_NOCTTY keeps the port from becoming this process's controlling terminal, O_NONBLOCK keeps
    // the open from waiting for a carrier signal, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error_text = std::strerror(errno);
      return nullptr;
    }
    // Programs that hold a port lock it or put it in exclusive mode. Exclusive mode makes the
    // open above fail, except for root, who must ask. Either way the port is in use and must not
    // be touched.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
      close(fd);
      error_text = std::strerror(EBUSY);
      return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is copied before close can overwrite it. A lock held elsewhere is reported as EBUSY,
      // so both ways of finding the port in use give the same text.
      int e = errno == EWOULDBLOCK ? EBUSY : errno;
      close(fd);
      error_text = std::strerror(e);
      return nullptr;
    }
    // Set last, once the lock is held, so that the failure paths above leave the terminal's mode
    // as they found it. The destructor of LinuxSerialPort undoes it.
    ioctl(fd, TIOCEXCL);
    return std::make_unique<LinuxSerialPort>(fd);
  }

  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    if (sys_.empty()) return;
    // The qualified name reaches the shared function; without it the call would find this method,
    // which takes one argument.
    zobrin::list_hid_interfaces(hid_, out);
  }

  bool list_disks(std::vector<DiskDevice>& out) override {
    // out and disk_dirs_ are filled in step, so a disk's index in one is its index in the other,
    // and request_eject relies on that. Both are emptied before the first test, so numbers from an
    // earlier listing stop being valid even when this one fails.
    out.clear();
    disk_dirs_.clear();
    if (sys_.empty() || !fs::is_directory(sys_ / "class" / "block")) return false;
    for (const auto& name : class_entries(sys_ / "class" / "block")) {
      fs::path disk = resolve(sys_ / "class" / "block" / name);
      if (disk.empty() || fs::exists(disk / "partition"))
        continue;  // partitions go with their disk
      DiskDevice d;
      // Climbs from the disk's own directory up to, but not including, the sysfs root, so chain[0]
      // is the disk and each further entry is one parent up. The second test ends the loop at "/"
      // should the root not be met on the way.
      for (fs::path p = disk; p != sys_ && p != p.parent_path(); p = p.parent_path())
        d.chain.push_back(instance_id(p));
      out.push_back(std::move(d));
      disk_dirs_.push_back(disk);
    }
    return true;
  }

  bool request_eject(std::size_t disk, std::size_t /*level*/) override {
    // Whichever USB node matched, what goes away is the disk below it.
    if (disk >= disk_dirs_.size() || !disks_) return false;
    const fs::path& dir = disk_dirs_[disk];
    std::vector<std::string> blocks;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (fs::exists(it->path() / "partition")) blocks.push_back(it->path().filename().string());
    std::sort(blocks.begin(), blocks.end(), natural_less);
    blocks.push_back(dir.filename().string());
    for (const auto& block : blocks)
      if (!disks_->unmount(block)) return false;
    return disks_->eject(dir.filename().string());
  }

 private:
  // The USB nodes carry Windows-style instance ids so that matching is the same everywhere.
  std::string instance_id(const fs::path& dir) {
    UsbDevice usb;
    if (sysfs::read_usb_device(dir, usb)) {
      std::string serial;
      // A device without a serial number gets its sysfs directory name, such as "1-2", so that the
      // last part of the id is not empty.
      if (!read_attribute(dir / "serial", serial) || serial.empty())
        serial = dir.filename().string();
      return "USB\\VID_" + hex4(usb.vendor) + "&PID_" + hex4(usb.product) + "\\" + serial;
    }
    std::uint8_t number = 0;
    // An interface directory holds its own number, but vendor and product are in the device
    // directory above it. Interface 2 of 16C0:0484 in "1-2:1.2" gives
    // "USB\VID_16C0&PID_0484&MI_02\1-2:1.2".
    if (sysfs::read_hex8(dir / "bInterfaceNumber", number) &&
        sysfs::read_usb_device(dir.parent_path(), usb)) {
      return "USB\\VID_" + hex4(usb.vendor) + "&PID_" + hex4(usb.product) +
             format_text("&MI_%02X", number) + "\\" + dir.filename().string();
    }
    // Nodes that are neither a USB device nor an interface still take a place in the chain, as an
    // empty text.
    return "";
  }

  fs::path sys_;
  std::string dev_;
  LinuxHidHost hid_;
  std::unique_ptr<DiskService> disks_;
  std::vector<fs::path> disk_dirs_;
};

// --- udisks2 --------------------------------------------------------------------------------

constexpr const char* kUdisksService = "org.freedesktop.UDisks2";
constexpr const char* kUdisksFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kUdisksBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kUdisksDrive = "org.freedesktop.UDisks2.Drive";

class UdisksService : public DiskService {
 public:
  explicit UdisksService(std::string address) : address_(std::move(address)) {}
  ~UdisksService() override { sd_bus_flush_close_unref(bus_); }

  bool unmount(const std::string& block_name) override {
    sd_bus* bus = connection();
    if (!bus) return false;
    std::string path = block_object(block_name);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kUdisksService, path.c_str(), kUdisksFilesystem, "MountPoints",
                                &error, &reply, "aay");
    if (r < 0) {
      // The block is known but carries no filesystem: nothing to unmount.
      bool no_filesystem = sd_bus_error_has_name(&error, SD_BUS_ERROR_INVALID_ARGS) ||
                           sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                           sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_PROPERTY);
      sd_bus_error_free(&error);
      return no_filesystem;
    }
    // Each mount point is itself an array of bytes, so skipping one "ay" counts one. The paths are
    // not needed, just whether there are any.
    int mounts = 0;
    if (sd_bus_message_enter_container(reply, 'a', "ay") > 0) {
      while (sd_bus_message_skip(reply, "ay") > 0) ++mounts;
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    // udisks2 answers Unmount with an error when nothing is mounted, so this case must return
    // success before the call.
    if (mounts == 0) return true;
    r = sd_bus_call_method(bus, kUdisksService, path.c_str(), kUdisksFilesystem, "Unmount", &error,
                           nullptr, "a{sv}", 0);
    sd_bus_error_free(&error);
    return r >= 0;
  }

  bool eject(const std::string& block_name) override {
    sd_bus* bus = connection();
    if (!bus) return false;
    std::string path = block_object(block_name);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kUdisksService, path.c_str(), kUdisksBlock, "Drive", &error,
                                &reply, "o");
    const char* drive = nullptr;
    std::string drive_path;
    if (r >= 0 && sd_bus_message_read(reply, "o", &drive) > 0 && drive) drive_path = drive;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (drive_path.empty() || drive_path == "/") return false;
    r = sd_bus_call_method(bus, kUdisksService, drive_path.c_str(), kUdisksDrive, "Eject", &error,
                           nullptr, "a{sv}", 0);
    sd_bus_error_free(&error);
    return r >= 0;
  }

 private:
  sd_bus* connection() {
    if (tried_) return bus_;
    // Set before the attempt, so a failure is remembered too: later calls return null at once
    // instead of trying the bus again.
    tried_ = true;
    int r;
    if (address_.empty()) {
      r = sd_bus_open_system(&bus_);
    } else {
      r = sd_bus_new(&bus_);
      if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
      // A connection made by hand must be told that it talks to a message bus, so that starting it
      // includes the bus greeting; sd_bus_open_system does this itself.
      if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
      if (r >= 0) r = sd_bus_start(bus_);
    }
    // The call returns null, so bus_ is released and cleared in one step, and the destructor can
    // later pass that null to the same function.
    if (r < 0) bus_ = sd_bus_flush_close_unref(bus_);
    return bus_;
  }

  // udisks2 names block objects after the kernel name, other characters escaped as _XX.
  static std::string block_object(const std::string& name) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    // "sdb1" stays as it is, while "dm-0" becomes "dm_2d0". The underscore is escaped as well, to
    // "_5f". The character is unsigned because isalnum is undefined for negative values.
    for (unsigned char c : name) {
      if (std::isalnum(c)) {
        path += static_cast<char>(c);
      } else {
        path += format_text("_%02x", c);
      }
    }
    return path;
  }

  std::string address_;
  sd_bus* bus_ = nullptr;
  bool tried_ = false;
};

}  // namespace

std::unique_ptr<DiskService> make_udisks_service(const std::string& bus_address) {
  return std::make_unique<UdisksService>(bus_address);
}

std::unique_ptr<RebootHost> make_linux_reboot_host(const std::string& sysfs_root,
                                                   const std::string& dev_root,
                                                   std::unique_ptr<DiskService> disks,
                                                   UdevRulePlaces rule_places) {
  return std::make_unique<LinuxRebootHost>(sysfs_root, dev_root, std::move(disks),
                                           std::move(rule_places));
}

std::unique_ptr<RebootHost> make_reboot_host() {
  if (const auto sim = sim_socket_from_environment()) return make_sim_reboot_host(*sim);
  return make_linux_reboot_host("/sys", "/dev", make_udisks_service());
}

}  // namespace zobrin
