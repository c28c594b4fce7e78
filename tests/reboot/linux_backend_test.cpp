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

#include "fake_sysfs.h"
#include "hid_descriptors.h"
#include "reboot_requests_linux.h"

namespace zobrin {
namespace {
namespace fs = std::filesystem;

using testing::FakeSysfs;

// A HID interface of a USB device with its hidraw node (none under /dev when not node).
void hidraw(FakeSysfs& tree, const std::string& name, const fs::path& interface,
            std::uint16_t product, const std::vector<std::uint8_t>& descriptor, bool node = true) {
  tree.hidraw(name, tree.hid_device(interface, 3, 0x16C0, product, 1, descriptor), node);
}

// Its usage page reads back as 0xFF9C, not the 0xFFC9 of the reboot interface, so it serves for
// interfaces the filter has to drop.
const std::vector<std::uint8_t> bootloader_descriptor = test::bootloader_descriptor(0x24, 1088);

// Each call is recorded before it is answered, so a refused one still shows up in calls. The name
// in refuse fails for unmount and eject alike.
struct DiskCalls : DiskService {
  std::vector<std::string> calls;
  std::string refuse;
  bool unmount(const std::string& name) override {
    calls.push_back("unmount " + name);
    return name != refuse;
  }
  bool eject(const std::string& name) override {
    calls.push_back("eject " + name);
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
  // The destructor closes only what is not -1, so a failed openpty leaves nothing to close. The
  // tests see that failure as an empty slave_path.
  int master = -1, slave = -1;
  std::string slave_path;
  Pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    slave_path = name;
    termios t;
    tcgetattr(slave, &t);
    // A known starting rate, different from 134, lets the tests tell a changed rate from a
    // restored one.
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // On Linux the master reports the slave's settings, so this shows the rate the host set through
  // its own open of the slave.
  speed_t speed() const {
    termios t;
    tcgetattr(master, &t);
    return cfgetospeed(&t);
  }
};

// A test fills the tree, calls make() and then works through host. The host owns the DiskCalls;
// disks only points into it, so it is null before make() and valid only while that host lives.
struct RebootLinuxHost : ::testing::Test {
  FakeSysfs tree;
  DiskCalls* disks = nullptr;
  Output out;
  VirtualClock clock;
  std::unique_ptr<RebootHost> host;
  void make() {
    auto d = std::make_unique<DiskCalls>();
    disks = d.get();
    host = make_linux_reboot_host(tree.sys().string(), tree.dev().string(), std::move(d),
                                  UdevRulePlaces{});
  }
};

// The test adds seven ttys, five of them on USB. Those five are looked at, and the three with a
// serial board's ids become ports.
TEST_F(RebootLinuxHost, SerialBoardsFoundByUsbAncestryInNaturalOrder) {
  tree.tty("ttyACM10",
           tree.usb_interface(tree.usb_device("1-4", 0x16c0, 0x0487, 0x0100, "4711"), 0));
  tree.tty("ttyACM2", tree.usb_interface(tree.usb_device("1-3", 0x16c0, 0x048a), 0));
  tree.tty("ttyACM0", tree.usb_interface(tree.usb_device("1-1", 0x16c0, 0x0483), 0));
  tree.tty("ttyUSB0", tree.usb_interface(tree.usb_device("1-2", 0x0403, 0x6001),
                                         0));  // another maker's adapter
  tree.tty("ttyACM1",
           tree.usb_interface(tree.usb_device("1-5", 0x16c0, 0x0478), 0));  // not a serial board id
  fs::create_directories(tree.sys() / "devices" / "platform" / "serial8250");
  tree.tty("ttyS0",
           tree.sys() / "devices" / "platform" / "serial8250");  // not USB: not a candidate
  // tty0 is linked into the class by hand and has no USB ancestor, like a virtual console.
  fs::create_directories(tree.sys() / "devices" / "virtual" / "tty" / "tty0");
  fs::create_directory_symlink(tree.sys() / "devices" / "virtual" / "tty" / "tty0",
                               tree.sys() / "class" / "tty" / "tty0");
  make();

  RebootRequests requests(*host, out, clock, true);
  requests.find_serial_ports();
  std::string d = tree.dev().string();
  // The ports were added as 10, 2, 0, and plain text order would put ttyACM10 before ttyACM2, so
  // this result needs the numbers compared as numbers.
  EXPECT_EQ(requests.serial_ports(),
            (std::vector<std::string>{d + "/ttyACM0", d + "/ttyACM2", d + "/ttyACM10"}));
  // Each at its board's USB port, as the HID layer names the board's place.
  EXPECT_EQ(requests.serial_location(d + "/ttyACM2"), "1-3");
  EXPECT_EQ(requests.serial_location(d + "/ttyACM10"), "1-4");
  // The USB device's serial number where it gives one; its product from the hardware ids.
  EXPECT_EQ(requests.serial_port_serial_number(d + "/ttyACM10"), "4711");
  // This board was made without a serial number, which has to read as empty and not as an error.
  EXPECT_EQ(requests.serial_port_serial_number(d + "/ttyACM2"), "");
  EXPECT_EQ(requests.serial_product(d + "/ttyACM10"), 0x0487);
  EXPECT_EQ(requests.serial_product(d + "/ttyACM2"), 0x048A);
  // Every USB port is looked at; its ids read as the same hardware ids Windows reports.
  EXPECT_EQ(
      std::count_if(out.logged.begin(), out.logged.end(),
                    [](const std::string& l) { return l.rfind("Device Instance: ", 0) == 0; }),
      5);
  EXPECT_NE(std::find(out.logged.begin(), out.logged.end(),
                      "    property: USB\\VID_16C0&PID_0483&REV_0100\n"),
            out.logged.end());
  EXPECT_NE(
      std::find(out.logged.begin(), out.logged.end(), "    property: USB\\VID_0403&PID_6001\n"),
      out.logged.end());
}

TEST_F(RebootLinuxHost, NoTtyClassMeansNoPortsClass) {
  // The class directory itself goes, which is a different case from one that exists but lists no
  // ports.
  fs::remove_all(tree.sys() / "class" / "tty");
  make();
  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  EXPECT_EQ(out.logged, (std::vector<std::string>{"Unable to get GUID for Ports class\n"}));
}

TEST_F(RebootLinuxHost, BaudRateGoesTo134AndBack) {
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  fs::create_symlink(pty.slave_path, tree.dev() / "ttyACM0");
  make();
  std::string error;
  auto port = host->open_serial((tree.dev() / "ttyACM0").string(), error);
  ASSERT_TRUE(port) << error;
  // The settings must be saved before the rate changes, since restore_config is expected to bring
  // back the 9600 that Pty set.
  ASSERT_TRUE(port->save_config());
  ASSERT_TRUE(port->set_baud(134));
  // B134 is a termios code, not the number 134, so the host has to translate the rate it is given.
  EXPECT_EQ(pty.speed(), B134);
  ASSERT_TRUE(port->restore_config());
  EXPECT_EQ(pty.speed(), B9600);
  EXPECT_FALSE(port->set_baud(12345));  // no such rate: refused, not guessed
}

TEST_F(RebootLinuxHost, RebootRequestChangesTheBaudRateAndRestoresIt) {
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  tree.tty("ttyACM0", tree.usb_interface(tree.usb_device("1-1", 0x16c0, 0x0483), 0));
  fs::create_symlink(pty.slave_path, tree.dev() / "ttyACM0");
  // Packet mode with EXTPROC: every termios change on the slave is announced on the master.
  int on = 1;
  ASSERT_EQ(ioctl(pty.master, TIOCPKT, &on), 0);
  termios m;
  tcgetattr(pty.master, &m);
  m.c_lflag |= EXTPROC;
  tcsetattr(pty.master, TCSANOW, &m);
  unsigned char drain[64];
  // Without O_NONBLOCK the drain loop would hang once the queue is empty, and so would the read
  // after the request if no change had been announced.
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  // Setting EXTPROC is itself announced. That notice is thrown away here so that the one read
  // later can only come from the reboot request.
  while (read(pty.master, drain, sizeof drain) > 0) {
  }
  make();

  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  ASSERT_TRUE(requests.reboot_next());
  unsigned char packet[64];
  ssize_t n = read(pty.master, packet, sizeof packet);
  ASSERT_GT(n, 0);
  // In packet mode the first byte of a read is a status byte, and this bit marks a settings
  // change. It is the proof that the rate was touched at all, as the final 9600 would also hold if
  // nothing had happened.
  EXPECT_TRUE(packet[0] & TIOCPKT_IOCTL);
  EXPECT_EQ(pty.speed(), B9600);
  EXPECT_TRUE(out.written.empty());
  // The exclusive hold is released with the port.
  int again = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  // pty.slave keeps the terminal alive, so an exclusive mode left behind would still be in force
  // and make this open fail for an ordinary user.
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
  tree.tty("ttyACM0", tree.usb_interface(tree.usb_device("1-1", 0x16c0, 0x0483), 0));
  make();
  std::string path = (tree.dev() / "ttyACM0").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    Pty pty;
    ASSERT_FALSE(pty.slave_path.empty());
    // There is no link yet in the first round, which remove accepts. In the second it clears the
    // link to the previous round's terminal.
    fs::remove(tree.dev() / "ttyACM0");
    fs::create_symlink(pty.slave_path, tree.dev() / "ttyACM0");
    // A separate open gives the holder its own open file description, so its flock conflicts with
    // the host's even though both are in this process.
    int holder = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(c.take(holder), 0);
    // The fixture's output outlives a round, so it is emptied to make the count of three lines
    // hold for each case.
    out = Output{};

    RebootRequests requests(*host, out, clock, false);
    requests.find_serial_ports();
    requests.reboot_next();
    ASSERT_EQ(out.written.size(), 3u);
    EXPECT_EQ(out.written[0],
              "Found serial '" + path + "', but unable to open for reboot request\n");
    EXPECT_EQ(out.written[1], "  Windows Error Info: Device or resource busy\n");
    EXPECT_EQ(out.written[2].rfind("  more ideas... ", 0), 0u);
    // The rate is unchanged, so the refusal came before any setting was altered.
    EXPECT_EQ(pty.speed(), B9600);
    close(holder);
  }
}

TEST_F(RebootLinuxHost, VanishedPortGivesTheSystemsText) {
  // The port exists in sysfs but has no entry under /dev, so it is found as a candidate and fails
  // only when it is opened.
  tree.tty("ttyACM0", tree.usb_interface(tree.usb_device("1-1", 0x16c0, 0x0483), 0));
  make();
  RebootRequests requests(*host, out, clock, false);
  requests.find_serial_ports();
  requests.reboot_next();
  ASSERT_EQ(out.written.size(), 3u);
  EXPECT_EQ(out.written[1], "  Windows Error Info: No such file or directory\n");
}

TEST_F(RebootLinuxHost, HidInterfacesFilteredByIdsAndUsagePage) {
  hidraw(tree, "hidraw0", tree.usb_interface(tree.usb_device("1-1", 0x16c0, 0x0482), 0), 0x0482,
         test::reboot_descriptor);
  hidraw(tree, "hidraw1", tree.usb_interface(tree.usb_device("1-2", 0x16c0, 0x0478), 0), 0x0478,
         bootloader_descriptor);
  // Listed id, other page.
  hidraw(tree, "hidraw2", tree.usb_interface(tree.usb_device("1-3", 0x16c0, 0x0486), 0), 0x0486,
         bootloader_descriptor);
  // No node: cannot open.
  hidraw(tree, "hidraw3", tree.usb_interface(tree.usb_device("1-4", 0x16c0, 0x0488), 0), 0x0488,
         test::reboot_descriptor, false);
  // Its page pushed and popped around another: once taken for page 0x0001 and missed.
  hidraw(tree, "hidraw4", tree.usb_interface(tree.usb_device("1-5", 0x16c0, 0x04D0), 0), 0x04D0,
         test::reboot_push_pop_descriptor);
  // Refused to this user: told as sysfs shows it, without a handle, and never asked.
  hidraw(tree, "hidraw5", tree.usb_interface(tree.usb_device("1-6", 0x16c0, 0x0485), 0), 0x0485,
         test::reboot_descriptor);
  // The node stays in place but loses all its permission bits, unlike hidraw3, which has no node.
  fs::permissions(tree.dev() / "hidraw5", fs::perms::none);
  make();

  std::vector<HidInterface> all;
  RebootRequests requests(*host, out, clock, false);
  {
    // Both listings have to run while this guard lives, because the checks on hidraw5 cover the
    // host's own list as well as the one requests keeps.
    testing::FileModesApply modes;
    host->list_hid_interfaces(all);
    requests.find_hid_devices();
  }
  // Six were added and hidraw3 drops out, so the indexes shift: all[3] is hidraw4 and all[4] is
  // hidraw5.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].product, 0x0478);
  EXPECT_EQ(all[1].usage_page, 0xFF9C);
  EXPECT_FALSE(all[4].handle);
  EXPECT_TRUE(all[4].no_permission);
  EXPECT_EQ(all[4].usage_page, 0xFFC9);
  EXPECT_EQ(all[4].refusal, "Permission denied");
  EXPECT_EQ(all[4].hint, udev_rule_hint(UdevRulePlaces{}));
  // Only an interface that passes the id and page filter counts as refused, which is why its page
  // must be known without opening it.
  ASSERT_EQ(requests.refused_hid_devices().size(), 1u);
  EXPECT_EQ(requests.refused_hid_devices()[0].product, 0x0485);
  EXPECT_EQ(requests.refused_hid_devices()[0].location, "1-6");

  // What remains is hidraw0 and hidraw4. hidraw1 has neither a listed id nor the right page,
  // hidraw2 has the wrong page, and hidraw5 is kept in the refused list instead.
  ASSERT_EQ(requests.hid_devices().size(), 2u);
  EXPECT_EQ(requests.hid_devices()[0].product, 0x0482);
  EXPECT_EQ(requests.hid_devices()[0].location, "1-1");
  EXPECT_EQ(requests.hid_devices()[0].path, (tree.dev() / "hidraw0").string());
  EXPECT_EQ(requests.hid_devices()[1].product, 0x04D0);
  EXPECT_EQ(out.logged, (std::vector<std::string>{"found HID device, vid=16C0, pid=0482",
                                                  "found HID device, vid=16C0, pid=04D0"}));
  // A plain file takes no HIDIOCSFEATURE: the refusal is reported.
  requests.reboot_next();
  EXPECT_EQ(out.written, (std::vector<std::string>{"error sending reboot command\n"}));
}

TEST_F(RebootLinuxHost, DisksCarryTheirUsbAncestryAndGoAwayThroughTheService) {
  fs::path sata = tree.sys() / "devices" / "pci0000:00" / "ata1";
  tree.disk("sda", sata, 2);
  fs::path usb = tree.usb_device("1-3", 0x16c0, 0x0484, 0x0100, "ZB1");
  tree.disk("sdb", tree.usb_interface(usb, 1), 2);
  make();

  std::vector<DiskDevice> list;
  ASSERT_TRUE(host->list_disks(list));
  ASSERT_EQ(list.size(), 2u);  // partitions are not disks
  const auto& chain = list[1].chain;
  // The interface and the device above it each give an entry: the interface is named by its place,
  // 1-3:1.1, and the device by its serial number.
  EXPECT_NE(std::find(chain.begin(), chain.end(), "USB\\VID_16C0&PID_0484&MI_01\\1-3:1.1"),
            chain.end());
  EXPECT_NE(std::find(chain.begin(), chain.end(), "USB\\VID_16C0&PID_0484\\ZB1"), chain.end());
  // A disk off USB still gets a chain, but each entry is blank; the count of blanks equals the
  // length.
  EXPECT_EQ(std::count(list[0].chain.begin(), list[0].chain.end(), ""),
            static_cast<long>(list[0].chain.size()));

  ASSERT_TRUE(host->request_eject(1, 0));
  // Partitions go first, then the whole disk, and the eject comes only after each unmount has
  // succeeded.
  EXPECT_EQ(disks->calls,
            (std::vector<std::string>{"unmount sdb1", "unmount sdb2", "unmount sdb", "eject sdb"}));

  disks->calls.clear();
  // The refusal comes midway, after sdb1 is already unmounted, and must stop the sequence before
  // sdb itself is unmounted or ejected.
  disks->refuse = "sdb2";
  EXPECT_FALSE(host->request_eject(1, 0));
  EXPECT_EQ(disks->calls, (std::vector<std::string>{"unmount sdb1",
                                                    "unmount sdb2"}));  // never powered off mounted
  // Only two disks exist, so 5 matches none and the request fails.
  EXPECT_FALSE(host->request_eject(5, 0));
}

// bInterfaceNumber is one byte: a value past it names no interface, rather than the interface
// its low byte would give.
TEST_F(RebootLinuxHost, InterfaceNumberPastOneByteNamesNoInterface) {
  fs::path usb = tree.usb_device("1-3", 0x16c0, 0x0484, 0x0100, "ZB1");
  const fs::path interface = tree.usb_interface(usb, 1);
  tree.disk("sdb", interface, 0);
  // The attribute is hexadecimal: 0x101 is 257, and its low byte 01 would wrongly give &MI_01. The
  // temporary stream closes at the end of the statement, so the text is in the file before the
  // host reads it.
  std::ofstream(interface / "bInterfaceNumber", std::ios::trunc) << "101\n";
  make();
  std::vector<DiskDevice> list;
  ASSERT_TRUE(host->list_disks(list));
  ASSERT_EQ(list.size(), 1u);
  const auto& chain = list[0].chain;
  for (const std::string& id : chain) EXPECT_EQ(id.find("&MI_"), std::string::npos) << id;
  // Only the interface part is lost; the board above it is still recognised by its ids and serial
  // number.
  EXPECT_NE(std::find(chain.begin(), chain.end(), "USB\\VID_16C0&PID_0484\\ZB1"), chain.end());
}

TEST_F(RebootLinuxHost, DiskBoardHasItsDiskRemovedBeforeTheFeatureReport) {
  fs::path usb = tree.usb_device("1-3", 0x16c0, 0x0484, 0x0100, "ZB1");
  hidraw(tree, "hidraw0", tree.usb_interface(usb, 0), 0x0484, test::reboot_descriptor);
  // The disk and the HID interface are separate interfaces of one USB device, and that shared
  // ancestor is what ties sdc to the board.
  tree.disk("sdc", tree.usb_interface(usb, 1), 1);
  // An unrelated USB stick stands by to show that another device's disk is left alone: no call
  // below names sdd.
  fs::path other = tree.usb_device("1-4", 0x0781, 0x5581, 0x0100, "STICK");
  tree.disk("sdd", tree.usb_interface(other, 0), 1);
  make();

  RebootRequests requests(*host, out, clock, false);
  requests.find_hid_devices();
  requests.reboot_next();
  EXPECT_EQ(disks->calls, (std::vector<std::string>{"unmount sdc1", "unmount sdc", "eject sdc"}));
  // The removal message comes before the report's failure, which gives the order of the two steps.
  // The report fails because the node is a plain file.
  EXPECT_EQ(out.written, (std::vector<std::string>{"Attemping to safely remove USB Disk...\n",
                                                   "error sending reboot command\n"}));
}

}  // namespace
}  // namespace zobrin
