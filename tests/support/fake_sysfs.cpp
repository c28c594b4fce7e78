/*
 * Builds a throwaway directory tree shaped like Linux sysfs and /dev, so device discovery can run
 * without hardware. Devices are made from the outside in: USB device, interface, HID device, then
 * the hidraw node, each call returning the directory the next one takes as parent. Class
 * directories hold links into the device tree, as in sysfs, and unplug removes both sides. A
 * separate guard makes file permissions count even for a privileged test run.
 */
#include "fake_sysfs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zobrin::testing {
namespace fs = std::filesystem;

namespace {

std::string hex4_line(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x\n", value);
  return text;
}

}  // namespace

// mkdtemp writes the final name into pattern, and the directory must exist before canonical can
// resolve it. The class directories are made up front, so a tree without devices can still be
// listed.
FakeSysfs::FakeSysfs() {
  std::string pattern = (fs::temp_directory_path() / "zobrin-sysfs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  // Canonical, so that paths built here compare equal to those the backends resolve.
  root_ = fs::canonical(pattern);
  for (const char* c : {"hidraw", "tty", "block"}) fs::create_directories(sys() / "class" / c);
  fs::create_directories(dev());
}

// Owner access to the root is added back in case a test took it away, which would block the
// removal. Errors go to ec, as a destructor must not throw.
FakeSysfs::~FakeSysfs() {
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

void FakeSysfs::put(const path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The link is relative, like those in sysfs: from class/hidraw it starts with "../../devices".
// Creating one that exists already throws.
void FakeSysfs::link(const path& target, const path& at) {
  fs::create_directories(at.parent_path());
  fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

FakeSysfs::path FakeSysfs::usb_device(const std::string& port, std::uint16_t vendor,
                                      std::uint16_t product, std::uint16_t release,
                                      const std::string& serial) {
  const path d = sys() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
  put(d / "idVendor", hex4_line(vendor));
  put(d / "idProduct", hex4_line(product));
  put(d / "bcdDevice", hex4_line(release));
  // Without a serial the file is absent rather than empty.
  if (!serial.empty()) put(d / "serial", serial + "\n");
  return d;
}

// Interface 10 of port "1-3" gets the directory "1-3:1.10", but its number file holds hexadecimal
// "0a".
FakeSysfs::path FakeSysfs::usb_interface(const path& usb, int number) {
  const path d = usb / (usb.filename().string() + ":1." + std::to_string(number));
  char text[8];
  std::snprintf(text, sizeof text, "%02x\n", number & 0xFF);
  put(d / "bInterfaceNumber", text);
  return d;
}

// The directory is named like "0003:1234:5678.0001", so sequence tells devices with equal ids
// apart. HID_ID repeats the ids with eight digits for vendor and product.
FakeSysfs::path FakeSysfs::hid_device(const path& parent, std::uint16_t bus, std::uint16_t vendor,
                                      std::uint16_t product, int sequence,
                                      const std::vector<std::uint8_t>& descriptor) {
  char name[32];
  std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", bus, vendor, product, sequence & 0xFFFF);
  const path hid = parent / name;
  char id[64];
  std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X\n", bus, vendor, product);
  put(hid / "uevent", std::string("DRIVER=hid-generic\n") + id + "HID_NAME=Fake device\n");
  // Built from a range, the string keeps zero bytes in the descriptor.
  put(hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
  return hid;
}

// Links lead both ways: from the class entry to the node, and through "device" back to the HID
// directory. Without dev_node the device is listed but has no file in dev().
void FakeSysfs::hidraw(const std::string& node, const path& hid, bool dev_node) {
  const path raw = hid / "hidraw" / node;
  put(raw / "dev", "243:0\n");
  link(hid, raw / "device");
  link(raw, sys() / "class" / "hidraw" / node);
  if (dev_node) put(dev() / node, "");
}

FakeSysfs::path FakeSysfs::usb_hid(const std::string& node, std::uint16_t vendor,
                                   std::uint16_t product, std::uint16_t release,
                                   const std::vector<std::uint8_t>& descriptor, int usb_port,
                                   int sequence, std::uint16_t bus) {
  // Devices that are to be separate need different ports, as the port alone names the USB
  // directory.
  const path usb = usb_device("1-" + std::to_string(usb_port), vendor, product, release);
  const path hid = hid_device(usb_interface(usb, 0), bus, vendor, product, sequence, descriptor);
  hidraw(node, hid);
  return hid;
}

// The class links go first, because their names are read from the tree removed afterwards. The USB
// directories above and the file in dev() stay.
void FakeSysfs::unplug(const path& hid) {
  std::error_code ec;
  for (fs::directory_iterator it(hid / "hidraw", ec), end; !ec && it != end; it.increment(ec))
    fs::remove(sys() / "class" / "hidraw" / it->path().filename());
  fs::remove_all(hid);
}

// The node is a regular file, so it holds what was written to it; a missing one reads as empty.
std::vector<std::uint8_t> FakeSysfs::written(const std::string& node) const {
  std::ifstream in(dev() / node, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void FakeSysfs::tty(const std::string& name, const path& parent) {
  const path node = parent / "tty" / name;
  fs::create_directories(node);
  link(parent, node / "device");
  link(node, sys() / "class" / "tty" / name);
}

// Partitions count from 1, so "sdb" with two gets "sdb1" and "sdb2" inside the disk's directory,
// each with its own class link. With 0 only the disk is listed.
FakeSysfs::path FakeSysfs::disk(const std::string& name, const path& parent, int partitions) {
  const path d = parent / "host6" / "target6:0:0" / "6:0:0:0" / "block" / name;
  fs::create_directories(d);
  link(d, sys() / "class" / "block" / name);
  for (int i = 1; i <= partitions; ++i) {
    const path p = d / (name + std::to_string(i));
    put(p / "partition", std::to_string(i) + "\n");
    link(p, sys() / "class" / "block" / (name + std::to_string(i)));
  }
  return d;
}

// Drops the two capabilities that let root pass over file modes. Only the effective set changes;
// the permitted set keeps them, so the destructor can raise them again. Capabilities belong to a
// thread, so both must run on the same one.
FileModesApply::FileModesApply() {
  header_.version = _LINUX_CAPABILITY_VERSION_3;
  header_.pid = 0;
  if (syscall(SYS_capget, &header_, saved_) != 0) return;
  // Version 3 of the interface passes two 32-bit halves; both capabilities dropped here lie in the
  // first.
  __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
  reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  active_ = syscall(SYS_capset, &header_, reduced) == 0;
}

FileModesApply::~FileModesApply() {
  if (active_) syscall(SYS_capset, &header_, saved_);
}

}  // namespace zobrin::testing
