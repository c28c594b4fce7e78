#include "hid_host_linux.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hid_descriptor.h"

namespace zobrin {
namespace fs = std::filesystem;
namespace {

constexpr std::uint16_t BUS_USB_ID = 0x03;  // the bus field of HID_ID for USB devices
// The kernel caps report descriptors at 4096 bytes; anything far larger is not one.
constexpr std::streamsize MAX_DESCRIPTOR_BYTES = 64 * 1024;
// How far above the HID device its USB device may sit (interface, then device).
constexpr int USB_DEVICE_SEARCH_DEPTH = 4;

// N of "hidrawN", or -1 when name is not a hidraw node name.
long hidraw_number(const std::string& name) {
  static constexpr std::string_view prefix = "hidraw";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  if (digits.size() > 9) return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

bool read_text(const fs::path& file, std::string& out) {
  std::ifstream in(file);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

// Parses hexadecimal text of at most max_digits digits, surrounding white space allowed.
bool parse_hex(std::string_view text, std::size_t max_digits, std::uint32_t& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.size() > max_digits) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  out = v;
  return true;
}

// Bus, vendor and product from the HID device's uevent line "HID_ID=BBBB:VVVVVVVV:PPPPPPPP".
bool read_hid_id(const fs::path& hid_dir, std::uint32_t& bus, std::uint32_t& vendor, std::uint32_t& product) {
  std::string uevent;
  if (!read_text(hid_dir / "uevent", uevent)) return false;
  std::istringstream lines(uevent);
  std::string line;
  while (std::getline(lines, line)) {
    static constexpr std::string_view key = "HID_ID=";
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string_view id = std::string_view(line).substr(key.size());
    const std::size_t c1 = id.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : id.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    return parse_hex(id.substr(0, c1), 8, bus) && parse_hex(id.substr(c1 + 1, c2 - c1 - 1), 8, vendor) &&
           parse_hex(id.substr(c2 + 1), 8, product) && vendor <= 0xFFFF && product <= 0xFFFF;
  }
  return false;
}

// The release number of the USB device above hid_dir: its bcdDevice, looked for on the way
// up but never above the sysfs root.
bool read_usb_release(const fs::path& sysfs_root, const fs::path& hid_dir, std::uint16_t& release) {
  fs::path dir = hid_dir.parent_path();
  for (int i = 0; i < USB_DEVICE_SEARCH_DEPTH; ++i) {
    const auto rel = dir.lexically_relative(sysfs_root);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return false;
    std::string text;
    std::uint32_t value = 0;
    if (read_text(dir / "bcdDevice", text)) {
      if (!parse_hex(text, 4, value)) return false;
      release = static_cast<std::uint16_t>(value);
      return true;
    }
    dir = dir.parent_path();
  }
  return false;
}

bool read_attributes(const fs::path& sysfs_root, const fs::path& hid_dir, HidAttributes& out) {
  if (hid_dir.empty()) return false;
  std::uint32_t bus = 0, vendor = 0, product = 0;
  if (!read_hid_id(hid_dir, bus, vendor, product)) return false;
  std::uint16_t release = 0;
  // Other buses carry no release number in sysfs; USB devices always do.
  if (bus == BUS_USB_ID && !read_usb_release(sysfs_root, hid_dir, release)) return false;
  out.vendor = static_cast<std::uint16_t>(vendor);
  out.product = static_cast<std::uint16_t>(product);
  out.release = release;
  return true;
}

class LinuxHidConnection : public HidConnection {
 public:
  LinuxHidConnection(int fd, fs::path node_link, fs::path hid_dir, fs::path sysfs_root)
      : fd_(fd), node_link_(std::move(node_link)), hid_dir_(std::move(hid_dir)), sysfs_root_(std::move(sysfs_root)) {}
  ~LinuxHidConnection() override { ::close(fd_); }

  bool attributes(HidAttributes& out) override { return read_attributes(sysfs_root_, hid_dir_, out); }

  HidCapsResult caps(HidCaps& out) override {
    if (hid_dir_.empty()) return HidCapsResult::descriptor_failed;
    std::ifstream in(hid_dir_ / "report_descriptor", std::ios::binary);
    if (!in) return HidCapsResult::descriptor_failed;
    std::vector<std::uint8_t> bytes;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      bytes.insert(bytes.end(), buffer, buffer + in.gcount());
      if (static_cast<std::streamsize>(bytes.size()) > MAX_DESCRIPTOR_BYTES) return HidCapsResult::descriptor_failed;
    }
    if (in.bad() || bytes.empty()) return HidCapsResult::descriptor_failed;
    HidDescriptorResult parsed = parse_hid_descriptor(bytes.data(), bytes.size());
    if (parsed.status != HidDescriptorStatus::ok) return HidCapsResult::caps_failed;
    out = std::move(parsed.caps);
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length) override {
    for (;;) {
      const ssize_t n = ::write(fd_, report, length);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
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

 private:
  int fd_;
  fs::path node_link_;  // <sysfs>/class/hidraw/hidrawN/device
  fs::path hid_dir_;    // the HID device it pointed to when opened
  fs::path sysfs_root_;
};

}  // namespace

LinuxHidHost::LinuxHidHost(std::string sysfs_root, std::string dev_root)
    : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

bool LinuxHidHost::enumerate(std::vector<std::string>& paths) {
  paths.clear();
  const fs::path class_dir = fs::path(sysfs_root_) / "class" / "hidraw";
  std::error_code ec;
  // Without any hidraw device the class may not exist at all: that is an empty list.
  if (!fs::exists(class_dir, ec)) return !ec;
  std::vector<std::pair<long, std::string>> found;
  fs::directory_iterator it(class_dir, ec);
  if (ec) return false;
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

std::unique_ptr<HidConnection> LinuxHidHost::open(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  const fs::path node_link = fs::path(sysfs_root_) / "class" / "hidraw" / fs::path(path).filename() / "device";
  std::error_code ec;
  fs::path hid_dir;
  if (hidraw_number(fs::path(path).filename().string()) >= 0) hid_dir = fs::canonical(node_link, ec);
  if (ec) hid_dir.clear();
  fs::path root = fs::canonical(sysfs_root_, ec);
  if (ec) root = sysfs_root_;
  return std::make_unique<LinuxHidConnection>(fd, node_link, hid_dir, root);
}

bool LinuxHidHost::identify_unopened(const std::string& path, HidAttributes& out) {
  const std::string name = fs::path(path).filename().string();
  if (hidraw_number(name) < 0) return false;
  std::error_code ec;
  const fs::path hid_dir = fs::canonical(fs::path(sysfs_root_) / "class" / "hidraw" / name / "device", ec);
  if (ec) return false;
  fs::path root = fs::canonical(sysfs_root_, ec);
  if (ec) return false;
  return read_attributes(root, hid_dir, out);
}

std::unique_ptr<HidHost> make_hid_host() {
  const char* sim = std::getenv("ZOBRIN_SIM");
  if (sim != nullptr && *sim != '\0') return make_sim_hid_host(sim);
  return std::make_unique<LinuxHidHost>();
}

}  // namespace zobrin
