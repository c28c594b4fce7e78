// The hidraw backend on a fake sysfs and /dev tree laid out as the kernel lays out its own.
#include "hid_host_linux.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hid_descriptors.h"
#include "hid_transport.h"

namespace zobrin {
namespace {
namespace fs = std::filesystem;

// Exercises LinuxHidHost, and HidTransport on top of it, against a temporary directory instead of
// real hardware. A test describes devices as FakeDevice records, has FakeTree lay each one out,
// and gives the host the tree's sys and dev paths. It then changes the tree between calls, by
// unplugging, removing files or taking away permissions, and checks what the host, its connections
// and the log make of it. FileModesApply wraps the calls in which a locked file must stay locked
// for root as well. The last test needs no tree and only switches an environment variable.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tests fill this by position, so a field moved or inserted shifts their values. Port and
// sequence help decide the sysfs directory: devices on the same port also share the id and
// bcdDevice files, where the last add wins.
struct FakeDevice {
  std::string node;  // "hidraw3"
  std::uint16_t vendor, product, release;
  std::vector<std::uint8_t> descriptor;
  int usb_port = 1;       // the USB device is 1-<port>
  int hid_sequence = 1;   // the kernel's HID device counter, part of its name
  std::uint16_t bus = 3;  // BUS_USB; 5 is Bluetooth
};

// <root>/sys/devices/.../usb1/1-N/1-N:1.0/0003:VVVV:PPPP.SSSS/hidraw/hidrawK, with
// <root>/sys/class/hidraw/hidrawK linking to it and <root>/dev/hidrawK a plain file that
// collects what is written.
class FakeTree {
 public:
  FakeTree() {
    std::string pattern = (fs::temp_directory_path() / "zobrin-hidraw-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so root can be taken from pattern only
    // after it.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    root = pattern;
    fs::create_directories(sys() / "class" / "hidraw");
    fs::create_directories(dev());
  }
  ~FakeTree() {
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  fs::path sys() const { return root / "sys"; }
  fs::path dev() const { return root / "dev"; }

  // bootloader32, on bus 3 with port 2 and sequence 2, gets usb1/1-2/1-2:1.0/0003:16C0:0478.0002.
  // The path follows from the record alone, so add, unplug and the tests all reach it without
  // anything being stored.
  fs::path hid_dir(const FakeDevice& d) const {
    char name[32];
    std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", d.bus, d.vendor, d.product, d.hid_sequence);
    const std::string usb = "1-" + std::to_string(d.usb_port);
    return sys() / "devices/pci0000:00/0000:00:14.0/usb1" / usb / (usb + ":1.0") / name;
  }

  // A device must be unplugged before its node is added again, because creating a link that
  // already exists throws.
  void add(const FakeDevice& d) {
    const fs::path hid = hid_dir(d);
    // One step up from the HID directory is the interface, such as 1-2:1.0, and two steps up the
    // USB device, 1-2, which holds the release and the ids.
    const fs::path usb_device = hid.parent_path().parent_path();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x\n", d.release);
    write_file(usb_device / "bcdDevice", hex);
    std::snprintf(hex, sizeof hex, "%04x\n", d.vendor);
    write_file(usb_device / "idVendor", hex);
    std::snprintf(hex, sizeof hex, "%04x\n", d.product);
    write_file(usb_device / "idProduct", hex);
    write_file(hid.parent_path() / "bInterfaceNumber", "00\n");
    char id[64];
    std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X\n", d.bus, d.vendor, d.product);
    write_file(hid / "uevent", std::string("DRIVER=hid-generic\n") + id + "HID_NAME=Fake device\nHID_PHYS=usb-0000:00:14.0-1/input0\n");
    write_bytes(hid / "report_descriptor", d.descriptor);
    const fs::path raw = hid / "hidraw" / d.node;
    write_file(raw / "dev", "243:0\n");
    // The link is resolved from the directory that holds it: three steps up from hidraw/hidraw2
    // lead to the interface, and the name then leads back down to the HID directory.
    fs::create_directory_symlink("../../../" + hid.filename().string(), raw / "device");
    fs::create_directory_symlink(fs::relative(raw, sys() / "class" / "hidraw"), sys() / "class" / "hidraw" / d.node);
    // Opening the node for output empties it, so a device added again starts with nothing written,
    // while an existing file keeps its mode.
    write_file(dev() / d.node, "");
  }

  // The kernel's view after an unplug: the HID device and its class entry are gone.
  void unplug(const FakeDevice& d) {
    // The USB directory and the node under dev stay behind, so an open connection has to notice
    // the unplug from the HID side of the tree.
    fs::remove_all(hid_dir(d));
    fs::remove(sys() / "class" / "hidraw" / d.node);
  }

  std::vector<std::uint8_t> written(const FakeDevice& d) const { return read_bytes(dev() / d.node); }

  fs::path root;
};

// Root opens anything; with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of the effective set
// the file modes apply to this thread as to any user. Does nothing for a user without them.
class FileModesApply {
 public:
  FileModesApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    // Both capability numbers are below 32, so only the first of the two words changes. The
    // permitted set is left as it was, which lets the destructor raise the effective set again.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~FileModesApply() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

const FakeDevice keyboard{"hidraw0", 0x046D, 0xC31C, 0x6400, test::keyboard_descriptor, 1, 1};
const FakeDevice bootloader32{"hidraw2", 0x16C0, 0x0478, 0x0105, test::bootloader_descriptor(0x21, 1088), 2, 2};
// It has the ids of bootloader32 but another descriptor. As text "hidraw10" sorts before
// "hidraw2", so a list sorted by name instead of number would fail the order check.
const FakeDevice vendor_multi{"hidraw10", 0x16C0, 0x0478, 0x0110, test::multi_output_descriptor, 3, 3};

TEST(LinuxHidHost, ListsNodesInNumberOrderWithIdentityAndCaps) {
  FakeTree tree;
  tree.add(vendor_multi);
  tree.add(keyboard);
  tree.add(bootloader32);
  write_file(tree.sys() / "class" / "hidraw" / "not-a-node", "");
  LinuxHidHost host(tree.sys().string(), tree.dev().string());

  std::vector<std::string> paths;
  ASSERT_TRUE(host.enumerate(paths));
  const std::vector<std::string> expected = {(tree.dev() / "hidraw0").string(), (tree.dev() / "hidraw2").string(),
                                             (tree.dev() / "hidraw10").string()};
  ASSERT_EQ(paths, expected);

  struct Want {
    const FakeDevice& device;
    std::uint16_t usage_page, usage;
    std::size_t output_values;
  };
  // These follow the sorted paths, not the add calls, since the loop pairs the two by index.
  const Want wants[] = {{keyboard, 0x0001, 0x0006, 0}, {bootloader32, 0xFF9C, 0x21, 1}, {vendor_multi, 0xFF00, 0x01, 5}};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    int error = 0;
    auto c = host.open(paths[i], &error);
    ASSERT_TRUE(c) << "errno " << error;
    HidAttributes a;
    ASSERT_TRUE(c->attributes(a));
    EXPECT_EQ(a.vendor, wants[i].device.vendor);
    EXPECT_EQ(a.product, wants[i].device.product);
    EXPECT_EQ(a.release, wants[i].device.release);
    HidCaps caps;
    ASSERT_EQ(c->caps(caps), HidCapsResult::ok);
    EXPECT_EQ(caps.usage_page, wants[i].usage_page);
    EXPECT_EQ(caps.usage, wants[i].usage);
    EXPECT_EQ(caps.output_values.size(), wants[i].output_values);
    EXPECT_TRUE(c->present());
  }
}

TEST(LinuxHidHost, NoHidrawClassIsAnEmptyListAndAnUnreadableOneIsRefused) {
  FakeTree tree;
  fs::remove(tree.sys() / "class" / "hidraw");
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  // The leftover entry shows that enumerate empties the list it is given.
  std::vector<std::string> paths{"stale"};
  EXPECT_TRUE(host.enumerate(paths));
  EXPECT_TRUE(paths.empty());

  fs::create_directories(tree.sys() / "class" / "hidraw");
  fs::permissions(tree.sys() / "class" / "hidraw", fs::perms::none);
  FileModesApply modes;
  EXPECT_FALSE(host.enumerate(paths));
  // The tree's destructor widens only the root's mode, so an ordinary user's cleanup needs this
  // directory readable again.
  fs::permissions(tree.sys() / "class" / "hidraw", fs::perms::owner_all);
}

TEST(LinuxHidHost, WritesTheReportNumberFirstAndNoticesUnplugAndReuseOfTheNode) {
  FakeTree tree;
  tree.add(bootloader32);
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  auto c = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(c);
  const std::vector<std::uint8_t> report = {0x00, 0x00, 0x04, 0x00, 0x00, 0xAB, 0xCD};
  // The report number in front counts in the result and reaches the node with the rest, so all
  // seven bytes are read back.
  EXPECT_EQ(c->write_report(report.data(), report.size()), static_cast<long>(report.size()));
  EXPECT_EQ(tree.written(bootloader32), report);

  tree.unplug(bootloader32);
  EXPECT_FALSE(c->present());
  HidCaps caps;
  EXPECT_EQ(c->caps(caps), HidCapsResult::descriptor_failed);

  // Another device (the board back, enumerated anew) takes the same node name: the old
  // connection still refers to a device that is gone.
  FakeDevice again = bootloader32;
  // The new sequence turns 0003:16C0:0478.0002 into 0003:16C0:0478.0007. Node, port and ids are
  // the same, so the directory name has to tell the two apart.
  again.hid_sequence = 7;
  tree.add(again);
  EXPECT_FALSE(c->present());
  auto fresh = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->present());
}

TEST(LinuxHidHost, IdentityFailuresAndOtherBuses) {
  FakeTree tree;
  FakeDevice bluetooth{"hidraw4", 0x16C0, 0x0478, 0, test::keyboard_descriptor, 4, 4, 5};
  tree.add(bluetooth);
  // FakeTree::add writes bcdDevice for each device, so it has to be taken away to get one without
  // a release.
  fs::remove(tree.hid_dir(bluetooth).parent_path().parent_path() / "bcdDevice");
  FakeDevice no_release = bootloader32;
  tree.add(no_release);
  fs::remove(tree.hid_dir(no_release).parent_path().parent_path() / "bcdDevice");
  // The descriptor file exists here but cannot be used, so the answer is caps_failed, where an
  // unplugged device gives descriptor_failed.
  FakeDevice bad_descriptor{"hidraw6", 0x16C0, 0x0478, 0x0120, {0x06, 0x9C, 0xFF, 0x09, 0x1B, 0xA1, 0x01}, 6, 6};
  tree.add(bad_descriptor);
  LinuxHidHost host(tree.sys().string(), tree.dev().string());

  HidAttributes a;
  auto bt = host.open((tree.dev() / "hidraw4").string(), nullptr);
  ASSERT_TRUE(bt);
  ASSERT_TRUE(bt->attributes(a));  // no USB device above it: no release number to be had
  EXPECT_EQ(a.release, 0);
  auto usb = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(usb);
  EXPECT_FALSE(usb->attributes(a));  // a USB device always has one: without it, unknown
  auto bad = host.open((tree.dev() / "hidraw6").string(), nullptr);
  ASSERT_TRUE(bad);
  HidCaps caps;
  EXPECT_EQ(bad->caps(caps), HidCapsResult::caps_failed);
  int error = 0;
  EXPECT_FALSE(host.open((tree.dev() / "hidraw9").string(), &error));
  EXPECT_EQ(error, ENOENT);
}

// The transport over the hidraw backend: the bootloader found among other devices, and a
// bootloader node without permission explained once, with the fix.
TEST(LinuxHidHost, TransportFindsTheBootloaderAndExplainsARefusedNodeOnce) {
  FakeTree tree;
  tree.add(keyboard);
  tree.add(vendor_multi);  // right ids, but several output values
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  VirtualClock clock;
  CapturedLog log;
  HidTransport t(host, clock, log);

  FakeDevice locked = bootloader32;
  tree.add(locked);
  FakeDevice locked_keyboard = keyboard;
  locked_keyboard.node = "hidraw1";
  locked_keyboard.usb_port = 7;
  locked_keyboard.hid_sequence = 8;
  tree.add(locked_keyboard);
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  fs::permissions(tree.dev() / "hidraw1", fs::perms::none);
  const std::string node = (tree.dev() / "hidraw2").string();
  const std::string hint = "HID/linux: no permission to open " + node +
                           " (a Zobrin bootloader): install the udev rule with \"sudo make install\" (it puts "
                           "60-zobrin.rules in /etc/udev/rules.d), then unplug and replug the board";
  {
    FileModesApply modes;
    for (int tick = 0; tick < 4; ++tick) EXPECT_EQ(hid_open_bootloader(t), nullptr);
  }
  EXPECT_EQ(log.count(hint), 1);
  // The refused keyboard goes unmentioned, as it is no bootloader. The text searched for is also
  // part of "hidraw10", so no line may name that node either.
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("hidraw1"), std::string::npos) << line;
  EXPECT_TRUE(log.has("HID/linux:  vid:046D pid:C31C ver:6400"));
  EXPECT_TRUE(log.has("HID/linux:  vid:16C0 pid:0478 ver:0110"));

  // Fixed permissions: found, with its release as version.
  fs::permissions(tree.dev() / "hidraw2", fs::perms::owner_read | fs::perms::owner_write);
  std::unique_ptr<HidDevice> d;
  {
    FileModesApply modes;
    d = hid_open_bootloader(t);
  }
  ASSERT_TRUE(d);
  EXPECT_EQ(d->board_type, 0x21u);
  EXPECT_EQ(hid_version(d.get()), 105);
  EXPECT_EQ(hid_is_online(t, d.get()), 0);
  tree.unplug(locked);
  EXPECT_EQ(hid_is_online(t, d.get()), -1);
  hid_close(d);

  // The board comes back, still refused: the node opened fine in between, so it is explained
  // again, and again only after it has left the list.
  tree.add(locked);
  // The node file kept the read and write mode set above, so it has to be locked again.
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  {
    FileModesApply modes;
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
  }
  EXPECT_EQ(log.count(hint), 2);
  tree.unplug(locked);
  // This search sees a list without the node, which is what lets the next refusal be explained
  // again.
  EXPECT_EQ(hid_open_bootloader(t), nullptr);
  tree.add(locked);
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  {
    FileModesApply modes;
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
  }
  EXPECT_EQ(log.count(hint), 3);
}

TEST(MakeHidHost, VirtualBoardHostOnlyWhenZobrinSimIsSet) {
  const char* saved = std::getenv("ZOBRIN_SIM");
  // Copied at once, because changing the environment may invalidate the pointer from getenv.
  // Afterwards saved only tells whether the variable existed.
  const std::string restore = saved ? saved : "";
  unsetenv("ZOBRIN_SIM");
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/linux:");
  // A variable that is set but empty counts as not set.
  setenv("ZOBRIN_SIM", "", 1);
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/linux:");
  // The virtual host is chosen by the variable alone, before any socket at that path has to
  // answer.
  setenv("ZOBRIN_SIM", "/nonexistent/zobrin-sim.sock", 1);
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/sim:");
  if (saved) setenv("ZOBRIN_SIM", restore.c_str(), 1);
  else unsetenv("ZOBRIN_SIM");
}

}  // namespace
}  // namespace zobrin
