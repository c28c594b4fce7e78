#include "hid_host_linux.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "hid_descriptor.h"
#include "posix_open_error.h"
#include "sim_environment.h"
#include "sysfs_linux.h"

namespace zobrin {
namespace fs = std::filesystem;
namespace {

// The kernel caps report descriptors at 4096 bytes; anything far larger is not one.
constexpr std::size_t MAX_DESCRIPTOR_BYTES = 64 * 1024;

// N of "hidrawN", or -1 when name is not a hidraw node name.
long hidraw_number(const std::string& name) {
  static constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const std::string digits = name.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  if (digits.size() > 9) return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

bool read_attributes(const fs::path& sysfs_root, const fs::path& hid_dir, HidAttributes& out) {
  if (hid_dir.empty()) return false;
  sysfs::HidId id;
  if (!sysfs::read_hid_id(hid_dir, id)) return false;
  std::uint16_t release = 0;
  // Other buses carry no release number in sysfs; USB devices always do.
  if (id.bus == sysfs::BUS_USB) {
    sysfs::UsbDevice usb;
    if (!sysfs::usb_ancestor(sysfs_root, hid_dir.parent_path(), usb) || !usb.has_release)
      return false;
    release = usb.release;
  }
  out.vendor = id.vendor;
  out.product = id.product;
  out.release = release;
  return true;
}

// The whole report descriptor of a HID device; false with the reason when it cannot be had.
bool read_descriptor(const fs::path& hid_dir, std::vector<std::uint8_t>& bytes,
                     std::string& reason) {
  if (hid_dir.empty()) {
    reason = "no HID device in sysfs behind the node";
    return false;
  }
  const fs::path file = hid_dir / "report_descriptor";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    note_descriptor_shortage(errno);
    reason = file.string() + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = file.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > MAX_DESCRIPTOR_BYTES) {
      reason = file.string() + ": more than " + std::to_string(MAX_DESCRIPTOR_BYTES) + " bytes";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  if (bytes.empty()) {
    reason = file.string() + ": empty";
    return false;
  }
  return true;
}

class LinuxHidConnection : public HidConnection {
 public:
  LinuxHidConnection(int fd, fs::path node_link, fs::path hid_dir, fs::path sysfs_root)
      : fd_(fd),
        node_link_(std::move(node_link)),
        hid_dir_(std::move(hid_dir)),
        sysfs_root_(std::move(sysfs_root)) {}
  ~LinuxHidConnection() override { ::close(fd_); }

  bool attributes(HidAttributes& out) override {
    return read_attributes(sysfs_root_, hid_dir_, out);
  }

  HidCapsResult caps(HidCaps& out, std::string& reason) override {
    std::vector<std::uint8_t> bytes;
    if (!read_descriptor(hid_dir_, bytes, reason)) return HidCapsResult::descriptor_failed;
    HidDescriptorResult parsed = parse_hid_descriptor(bytes.data(), bytes.size());
    if (parsed.status != HidDescriptorStatus::ok) {
      reason = parsed.error;
      return HidCapsResult::caps_failed;
    }
    out = std::move(parsed.caps);
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    for (;;) {
      const ssize_t n = ::write(fd_, report, length);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        reason = std::strerror(errno);
        return -1;
      }
    }
  }

  bool send_feature(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    // The kernel takes the buffer as its own and may write into it.
    std::vector<std::uint8_t> buffer(report, report + length);
    for (;;) {
      if (::ioctl(fd_, HIDIOCSFEATURE(length), buffer.data()) >= 0) return true;
      if (errno != EINTR) {
        reason = std::strerror(errno);
        return false;
      }
    }
  }

  bool present() override {
    // A hidraw node whose device went away answers ENODEV; a node now served by another
    // device shows up as a different HID device behind the same name.
    hidraw_devinfo info{};
    if (::ioctl(fd_, HIDIOCGRAWINFO, &info) < 0 && errno == ENODEV) return false;
    if (hid_dir_.empty()) return false;
    std::error_code ec;
    const fs::path now = fs::canonical(node_link_, ec);
    return !ec && now == hid_dir_;
  }

  // Every program of the system claims through here, so an advisory lock on the node is
  // enough; it goes with the descriptor.
  bool claim() override {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EINTR) return errno != EWOULDBLOCK;
    }
  }

 private:
  int fd_;
  fs::path node_link_;  // <sysfs>/class/hidraw/hidrawN/device
  fs::path hid_dir_;    // the HID device it pointed to when opened
  fs::path sysfs_root_;
};

}  // namespace

bool udev_action_moves_node(const char* action) {
  return action != nullptr &&
         (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
}

namespace {

// A thread of its own polls udev's monitor and a stop descriptor; the destructor raises the
// latter and joins.
class UdevChangeWatch : public HidChangeWatch {
 public:
  UdevChangeWatch(udev* context, udev_monitor* monitor, int stop_fd,
                  std::function<void()> on_change)
      : context_(context),
        monitor_(monitor),
        stop_fd_(stop_fd),
        on_change_(std::move(on_change)),
        thread_([this] { run(); }) {}
  ~UdevChangeWatch() override {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    ::close(stop_fd_);
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }

 private:
  void run() {
    pollfd p[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (!(p[0].revents & POLLIN)) continue;
      // All that is queued is one change told; "change" and "bind" events move no node.
      bool changed = false;
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        changed = udev_action_moves_node(udev_device_get_action(device)) || changed;
        udev_device_unref(device);
      }
      if (changed) on_change_();
    }
  }

  udev* context_;
  udev_monitor* monitor_;
  int stop_fd_;
  std::function<void()> on_change_;
  std::thread thread_;
};

}  // namespace

LinuxHidHost::LinuxHidHost(std::string sysfs_root, std::string dev_root, UdevRulePlaces rule_places,
                           std::string udev_control)
    : sysfs_root_(std::move(sysfs_root)),
      dev_root_(std::move(dev_root)),
      rule_places_(std::move(rule_places)),
      udev_control_(std::move(udev_control)) {}

bool LinuxHidHost::enumerate(std::vector<std::string>& paths) {
  paths.clear();
  const fs::path class_dir = fs::path(sysfs_root_) / "class" / "hidraw";
  std::error_code ec;
  // Without any hidraw device the class may not exist at all: that is an empty list.
  if (!fs::exists(class_dir, ec)) return !ec;
  std::vector<std::pair<long, std::string>> found;
  fs::directory_iterator it(class_dir, ec);
  if (ec) {
    note_descriptor_shortage(ec.value());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long n = hidraw_number(name);
    if (n >= 0) found.emplace_back(n, name);
  }
  if (ec) return false;
  std::sort(found.begin(), found.end());
  for (const auto& [n, name] : found) paths.push_back((fs::path(dev_root_) / name).string());
  return true;
}

std::unique_ptr<HidConnection> LinuxHidHost::open(const std::string& path, HidOpenError* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    note_descriptor_shortage(errno);
    if (error) {
      *error = posix_open_error(errno);
      if (error->failure == HidOpenFailure::no_permission)
        error->hint = udev_rule_hint(rule_places_);
    }
    return nullptr;
  }
  const fs::path node_link =
      fs::path(sysfs_root_) / "class" / "hidraw" / fs::path(path).filename() / "device";
  std::error_code ec;
  fs::path hid_dir;
  if (hidraw_number(fs::path(path).filename().string()) >= 0)
    hid_dir = fs::canonical(node_link, ec);
  if (ec) hid_dir.clear();
  fs::path root = fs::canonical(sysfs_root_, ec);
  if (ec) root = sysfs_root_;
  return std::make_unique<LinuxHidConnection>(fd, node_link, hid_dir, root);
}

std::string LinuxHidHost::location(const std::string& path) {
  fs::path hid_dir, root;
  if (!hid_dir_of(path, hid_dir, root)) return {};
  // The USB device's directory is named by its bus and port chain ("1-1.2"), which stays
  // when the board re-enumerates on the same port.
  sysfs::UsbDevice usb;
  if (!sysfs::usb_ancestor(root, hid_dir.parent_path(), usb)) return {};
  return usb.dir.filename().string();
}

std::string LinuxHidHost::serial_number_unopened(const std::string& path) {
  fs::path hid_dir, root;
  sysfs::UsbDevice usb;
  if (!hid_dir_of(path, hid_dir, root) || !sysfs::usb_ancestor(root, hid_dir.parent_path(), usb))
    return {};
  return usb.serial;
}

bool LinuxHidHost::hid_dir_of(const std::string& path, fs::path& hid_dir, fs::path& root) const {
  const std::string name = fs::path(path).filename().string();
  if (hidraw_number(name) < 0) return false;
  std::error_code ec;
  hid_dir = fs::canonical(fs::path(sysfs_root_) / "class" / "hidraw" / name / "device", ec);
  if (ec) return false;
  root = fs::canonical(sysfs_root_, ec);
  return !ec;
}

bool LinuxHidHost::identify_unopened(const std::string& path, HidAttributes& out) {
  fs::path hid_dir, root;
  return hid_dir_of(path, hid_dir, root) && read_attributes(root, hid_dir, out);
}

bool LinuxHidHost::caps_unopened(const std::string& path, HidCaps& out) {
  fs::path hid_dir, root;
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!hid_dir_of(path, hid_dir, root) || !read_descriptor(hid_dir, bytes, reason)) return false;
  HidDescriptorResult parsed = parse_hid_descriptor(bytes.data(), bytes.size());
  if (parsed.status != HidDescriptorStatus::ok) return false;
  out = std::move(parsed.caps);
  return true;
}

std::unique_ptr<HidChangeWatch> LinuxHidHost::watch_changes(std::function<void()> on_change,
                                                            std::string* reason) {
  const auto refuse = [reason](const std::string& what, int error) {
    if (reason) *reason = what + ": " + std::strerror(error);
    return nullptr;
  };
  // The daemon rebroadcasts the kernel's events once it has handled them, and holds its control
  // socket while it runs; a container without it hears nothing from the monitor.
  if (::access(udev_control_.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    if (reason) *reason = "no udev daemon runs (no " + udev_control_ + ")";
    return nullptr;
  }
  udev* context = udev_new();
  if (!context) return refuse("udev_new", errno ? errno : ENOMEM);
  // From udev, not the kernel: its event comes once the node is ready for the user.
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (!monitor) {
    const int error = errno ? errno : EIO;
    udev_unref(context);
    return refuse("udev monitor", error);
  }
  int r = udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
  if (r >= 0) r = udev_monitor_enable_receiving(monitor);
  const int stop_fd = r >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (r >= 0 && stop_fd < 0) r = -errno;
  if (r < 0) {
    udev_monitor_unref(monitor);
    udev_unref(context);
    return refuse("udev monitor", -r);
  }
  try {
    return std::make_unique<UdevChangeWatch>(context, monitor, stop_fd, std::move(on_change));
  } catch (const std::system_error& e) {
    ::close(stop_fd);
    udev_monitor_unref(monitor);
    udev_unref(context);
    return refuse("udev monitor thread", e.code().value());
  }
}

std::unique_ptr<HidHost> make_hid_host() {
  if (const auto sim = sim_socket_from_environment()) return make_sim_hid_host(*sim);
  return std::make_unique<LinuxHidHost>();
}

}  // namespace zobrin
