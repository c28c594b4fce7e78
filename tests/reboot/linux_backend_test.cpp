// The Linux host on a fake sysfs tree: a pseudo-terminal stands in for the board's serial
// port, plain files for hidraw nodes, and a recording stand-in for udisks2.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "reboot_requests_linux.h"

namespace zobrin {
namespace {
namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A sysfs and /dev pair under a fresh temporary directory.
struct FakeTree {
  fs::path root, sys, dev;
  FakeTree() {
    char pattern[] = "/tmp/zobrin-reboot-sysfs.XXXXXX";
    root = mkdtemp(pattern);
    sys = root / "sys";
    dev = root / "dev";
    fs::create_directories(sys / "class" / "tty");
    fs::create_directories(sys / "class" / "hidraw");
    fs::create_directories(sys / "class" / "block");
    fs::create_directories(dev);
  }
  ~FakeTree() { fs::remove_all(root); }

  // A USB device directory with its ids.
  fs::path usb_device(const std::string& port, const std::string& vid, const std::string& pid,
                      const std::string& serial = "") {
    fs::path d = sys / "devices" / "pci0000:00" / "usb1" / port;
    put(d / "idVendor", vid + "\n");
    put(d / "idProduct", pid + "\n");
    put(d / "bcdDevice", "0100\n");
    if (!serial.empty()) put(d / "serial", serial + "\n");
    return d;
  }
  fs::path interface(const fs::path& usb, int number) {
    fs::path d = usb / (usb.filename().string() + ":1." + std::to_string(number));
    char text[8];
    std::snprintf(text, sizeof text, "%02x\n", number);
    put(d / "bInterfaceNumber", text);
    return d;
  }
  // A tty class entry whose device is parent.
  void tty(const std::string& name, const fs::path& parent) {
    fs::path node = parent / "tty" / name;
    fs::create_directories(node);
    fs::create_directory_symlink(parent, node / "device");
    fs::create_directory_symlink(node, sys / "class" / "tty" / name);
  }
  void hidraw(const std::string& name, const fs::path& parent, const std::string& hid_id,
              const std::vector<unsigned char>& descriptor, bool node = true) {
    fs::path hid = parent / (hid_id + ".0001");
    put(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:0000" + hid_id.substr(5, 4) + ":0000" + hid_id.substr(10, 4) +
                            "\nHID_NAME=Zobrin\n");
    put(hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    fs::path entry = hid / "hidraw" / name;
    fs::create_directories(entry);
    fs::create_directory_symlink(hid, entry / "device");
    fs::create_directory_symlink(entry, sys / "class" / "hidraw" / name);
    if (node) put(dev / name, "");
  }
  // A SCSI disk below parent with the given partitions.
  fs::path disk(const std::string& name, const fs::path& parent, int partitions) {
    fs::path d = parent / "host6" / "target6:0:0" / "6:0:0:0" / "block" / name;
    fs::create_directories(d);
    fs::create_directory_symlink(d, sys / "class" / "block" / name);
    for (int i = 1; i <= partitions; ++i) {
      fs::path p = d / (name + std::to_string(i));
      put(p / "partition", std::to_string(i) + "\n");
      fs::create_directory_symlink(p, sys / "class" / "block" / (name + std::to_string(i)));
    }
    return d;
  }
};

const std::vector<unsigned char> reboot_descriptor = {0x06, 0xC9, 0xFF, 0x09, 0x04, 0xA1, 0x5C, 0x75, 0x08, 0x15, 0x00,
                                                      0x26, 0xFF, 0x00, 0x85, 0x01, 0x95, 0x04, 0x09, 0x76, 0xB1, 0x02, 0xC0};
const std::vector<unsigned char> bootloader_descriptor = {0x06, 0x9C, 0xFF, 0x09, 0x24, 0xA1, 0x01, 0x75, 0x08, 0x15, 0x00,
                                                          0x26, 0xFF, 0x00, 0x96, 0x40, 0x04, 0x09, 0x24, 0x91, 0x02, 0xC0};

struct DiskCalls : DiskService {
  std::vector<std::string> calls;
  std::string refuse;
  bool unmount(const std::string& name) override {
    calls.push_back("unmount " + name);
    return name != refuse;
  }
  bool power_off(const std::string& name) override {
    calls.push_back("power_off " + name);
    return name != refuse;
  }
};

struct Output : RebootOutput {
  std::vector<std::string> logged, verbosed, written;
  void log(const std::string& t) override { logged.push_back(t); }
  void verbose(const std::string& t) override { verbosed.push_back(t); }
  void write(const std::string& t) override { written.push_back(t); }
};

// A pseudo-terminal whose slave the fake /dev links to.
struct Pty {
  int master = -1, slave = -1;
  std::string slave_path;
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    slave_path = name;
    termios t;
    tcgetattr(slave, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  speed_t speed() const {
    termios t;
    tcgetattr(master, &t);
    return cfgetospeed(&t);
  }
};

struct RebootLinuxHost : ::testing::Test {
  FakeTree tree;
  DiskCalls* disks = nullptr;
  Output out;
  VirtualClock clock;
  std::unique_ptr<RebootHost> host;
  void make() {
    auto d = std::make_unique<DiskCalls>();
    disks = d.get();
    host = make_linux_reboot_host(tree.sys.string(), tree.dev.string(), std::move(d));
  }
};

TEST_F(RebootLinuxHost, SerialBoardsFoundByUsbAncestryInNaturalOrder) {
  tree.tty("ttyACM10", tree.interface(tree.usb_device("1-4", "16c0", "0487"), 0));
  tree.tty("ttyACM2", tree.interface(tree.usb_device("1-3", "16c0", "048a"), 0));
  tree.tty("ttyACM0", tree.interface(tree.usb_device("1-1", "16c0", "0483"), 0));
  tree.tty("ttyUSB0", tree.interface(tree.usb_device("1-2", "0403", "6001"), 0));  // another maker's adapter
  tree.tty("ttyACM1", tree.interface(tree.usb_device("1-5", "16c0", "0478"), 0));  // not a serial board id
  fs::create_directories(tree.sys / "devices" / "platform" / "serial8250");
  tree.tty("ttyS0", tree.sys / "devices" / "platform" / "serial8250");  // not USB: not a candidate
  fs::create_directories(tree.sys / "devices" / "virtual" / "tty" / "tty0");
  fs::create_directory_symlink(tree.sys / "devices" / "virtual" / "tty" / "tty0", tree.sys / "class" / "tty" / "tty0");
  make();

  RebootRequests requests(*host, out, clock, true);
  requests.find_serial_ports();
  std::string d = tree.dev.string();
  EXPECT_EQ(requests.serial_ports(), (std::vector<std::string>{d + "/ttyACM0", d + "/ttyACM2", d + "/ttyACM10"}));
  // Every USB port is looked at; its ids read as the same hardware ids Windows reports.
  EXPECT_EQ(std::count_if(out.logged.begin(), out.logged.end(),
                          [](const std::string& l) { return l.rfind("Device Instance: ", 0) == 0; }),
            5);
  EXPECT_NE(std::find(out.logged.begin(), out.logged.end(), "    property: USB\\VID_16C0&PID_0483&REV_0100\n"),
            out.logged.end());
  EXPECT_NE(std::find(out.logged.begin(), out.logged.end(), "    property: USB\\VID_0403&PID_6001\n"), out.logged.end());
}

TEST_F(RebootLinuxHost, NoTtyClassMeansNoPortsClass) {
  fs::remove_all(tree.sys / "class" / "tty");
  make();
  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  EXPECT_EQ(out.logged, (std::vector<std::string>{"Unable to get GUID for Ports class\n"}));
}

TEST_F(RebootLinuxHost, BaudRateGoesTo134AndBack) {
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  fs::create_symlink(pty.slave_path, tree.dev / "ttyACM0");
  make();
  std::string error;
  auto port = host->open_serial((tree.dev / "ttyACM0").string(), error);
  ASSERT_TRUE(port) << error;
  ASSERT_TRUE(port->save_config());
  ASSERT_TRUE(port->set_baud(134));
  EXPECT_EQ(pty.speed(), B134);
  ASSERT_TRUE(port->restore_config());
  EXPECT_EQ(pty.speed(), B9600);
  EXPECT_FALSE(port->set_baud(12345));  // no such rate: refused, not guessed
}

TEST_F(RebootLinuxHost, RebootRequestChangesTheBaudRateAndRestoresIt) {
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  tree.tty("ttyACM0", tree.interface(tree.usb_device("1-1", "16c0", "0483"), 0));
  fs::create_symlink(pty.slave_path, tree.dev / "ttyACM0");
  // Packet mode with EXTPROC: every termios change on the slave is announced on the master.
  int on = 1;
  ASSERT_EQ(ioctl(pty.master, TIOCPKT, &on), 0);
  termios m;
  tcgetattr(pty.master, &m);
  m.c_lflag |= EXTPROC;
  tcsetattr(pty.master, TCSANOW, &m);
  unsigned char drain[64];
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  while (read(pty.master, drain, sizeof drain) > 0) {
  }
  make();

  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  ASSERT_TRUE(requests.reboot_next());
  unsigned char packet[64];
  ssize_t n = read(pty.master, packet, sizeof packet);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(packet[0] & TIOCPKT_IOCTL);
  EXPECT_EQ(pty.speed(), B9600);
  EXPECT_TRUE(out.written.empty());
  // The exclusive hold is released with the port.
  int again = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(again, 0);
  if (again >= 0) close(again);
}

// Held with a lock, or in exclusive mode (which does not stop root's open by itself).
TEST_F(RebootLinuxHost, PortHeldByAnotherProgramIsNotTouched) {
  struct Case {
    const char* hold;
    int (*take)(int fd);
  } cases[] = {{"flock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB); }},
               {"TIOCEXCL", [](int fd) { return ioctl(fd, TIOCEXCL); }}};
  tree.tty("ttyACM0", tree.interface(tree.usb_device("1-1", "16c0", "0483"), 0));
  make();
  std::string path = (tree.dev / "ttyACM0").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    Pty pty;
    ASSERT_FALSE(pty.slave_path.empty());
    fs::remove(tree.dev / "ttyACM0");
    fs::create_symlink(pty.slave_path, tree.dev / "ttyACM0");
    int holder = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(c.take(holder), 0);
    out = Output{};

    RebootRequests requests(*host, out, clock, false);
    requests.find_serial_ports();
    requests.reboot_next();
    ASSERT_EQ(out.written.size(), 3u);
    EXPECT_EQ(out.written[0], "Found serial '" + path + "', but unable to open for reboot request\n");
    EXPECT_EQ(out.written[1], "  Windows Error Info: Device or resource busy\n");
    EXPECT_EQ(out.written[2].rfind("  more ideas... ", 0), 0u);
    EXPECT_EQ(pty.speed(), B9600);
    close(holder);
  }
}

TEST_F(RebootLinuxHost, VanishedPortGivesTheSystemsText) {
  tree.tty("ttyACM0", tree.interface(tree.usb_device("1-1", "16c0", "0483"), 0));
  make();
  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  requests.reboot_next();
  ASSERT_EQ(out.written.size(), 3u);
  EXPECT_EQ(out.written[1], "  Windows Error Info: No such file or directory\n");
}

TEST_F(RebootLinuxHost, HidInterfacesFilteredByIdsAndUsagePage) {
  fs::path board = tree.interface(tree.usb_device("1-1", "16c0", "0482"), 0);
  tree.hidraw("hidraw0", board, "0003:16C0:0482", reboot_descriptor);
  fs::path loader = tree.interface(tree.usb_device("1-2", "16c0", "0478"), 0);
  tree.hidraw("hidraw1", loader, "0003:16C0:0478", bootloader_descriptor);
  fs::path keyboard = tree.interface(tree.usb_device("1-3", "16c0", "0486"), 0);
  tree.hidraw("hidraw2", keyboard, "0003:16C0:0486", bootloader_descriptor);  // listed id, other page
  fs::path gone = tree.interface(tree.usb_device("1-4", "16c0", "0488"), 0);
  tree.hidraw("hidraw3", gone, "0003:16C0:0488", reboot_descriptor, false);  // no node: cannot open
  make();

  std::vector<HidInterface> all;
  host->list_hid_interfaces(all);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].product, 0x0478);
  EXPECT_EQ(all[1].usage_page, 0xFF9C);

  RebootRequests requests(*host, out, clock, false);
  requests.find_hid_devices();
  ASSERT_EQ(requests.hid_devices().size(), 1u);
  EXPECT_EQ(requests.hid_devices()[0].product, 0x0482);
  EXPECT_EQ(out.logged, (std::vector<std::string>{"found HID device, vid=16C0, pid=0482"}));
  // A plain file takes no HIDIOCSFEATURE: the refusal is reported.
  requests.reboot_next();
  EXPECT_EQ(out.written, (std::vector<std::string>{"error sending reboot command\n"}));
}

TEST_F(RebootLinuxHost, DisksCarryTheirUsbAncestryAndGoAwayThroughTheService) {
  fs::path sata = tree.sys / "devices" / "pci0000:00" / "ata1";
  tree.disk("sda", sata, 2);
  fs::path usb = tree.usb_device("1-3", "16c0", "0484", "ZB1");
  tree.disk("sdb", tree.interface(usb, 1), 2);
  make();

  std::vector<DiskDevice> list;
  ASSERT_TRUE(host->list_disks(list));
  ASSERT_EQ(list.size(), 2u);  // partitions are not disks
  const auto& chain = list[1].chain;
  EXPECT_NE(std::find(chain.begin(), chain.end(), "USB\\VID_16C0&PID_0484&MI_01\\1-3:1.1"), chain.end());
  EXPECT_NE(std::find(chain.begin(), chain.end(), "USB\\VID_16C0&PID_0484\\ZB1"), chain.end());
  EXPECT_EQ(std::count(list[0].chain.begin(), list[0].chain.end(), ""), static_cast<long>(list[0].chain.size()));

  ASSERT_TRUE(host->request_eject(1, 0));
  EXPECT_EQ(disks->calls, (std::vector<std::string>{"unmount sdb1", "unmount sdb2", "unmount sdb", "power_off sdb"}));

  disks->calls.clear();
  disks->refuse = "sdb2";
  EXPECT_FALSE(host->request_eject(1, 0));
  EXPECT_EQ(disks->calls, (std::vector<std::string>{"unmount sdb1", "unmount sdb2"}));  // never powered off mounted
  EXPECT_FALSE(host->request_eject(5, 0));
}

TEST_F(RebootLinuxHost, DiskBoardHasItsDiskRemovedBeforeTheFeatureReport) {
  fs::path usb = tree.usb_device("1-3", "16c0", "0484", "ZB1");
  tree.hidraw("hidraw0", tree.interface(usb, 0), "0003:16C0:0484", reboot_descriptor);
  tree.disk("sdc", tree.interface(usb, 1), 1);
  fs::path other = tree.usb_device("1-4", "0781", "5581", "STICK");
  tree.disk("sdd", tree.interface(other, 0), 1);
  make();

  RebootRequests requests(*host, out, clock, false);
  requests.find_hid_devices();
  requests.reboot_next();
  EXPECT_EQ(disks->calls, (std::vector<std::string>{"unmount sdc1", "unmount sdc", "power_off sdc"}));
  EXPECT_EQ(out.written, (std::vector<std::string>{"Attemping to safely remove USB Disk...\n", "error sending reboot command\n"}));
}

TEST(RebootHidDescriptor, TopLevelUsagePage) {
  struct Case {
    const char* what;
    std::vector<unsigned char> d;
    bool ok;
    std::uint16_t page;
  } cases[] = {
      {"reboot interface", reboot_descriptor, true, 0xFFC9},
      {"bootloader", bootloader_descriptor, true, 0xFF9C},
      {"one-byte page", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}, true, 0x0001},
      {"four-byte usage names its page", {0x05, 0x01, 0x0B, 0x01, 0x00, 0xC9, 0xFF, 0xA1, 0x01, 0xC0}, true, 0xFFC9},
      {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0xC9, 0xFF, 0xA1, 0x01}, true, 0xFFC9},
      {"no collection", {0x06, 0xC9, 0xFF, 0x09, 0x01}, false, 0},
      {"cut inside an item", {0x06, 0xC9}, false, 0},
      {"cut long item", {0xFE, 0x10, 0x10, 0x00}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const auto& c : cases) {
    std::uint16_t page = 0;
    EXPECT_EQ(hid_top_level_usage_page(c.d.data(), c.d.size(), page), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(page, c.page) << c.what;
    }
  }
}

}  // namespace
}  // namespace zobrin
