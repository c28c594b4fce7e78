// The request order, the candidate filters and the messages, on a scripted host.
#include <gtest/gtest.h>

#include <algorithm>

#include "reboot_requests.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

// Runs `RebootRequests` against a fake host and checks what it did and said, without real devices.
// The fake ports, HID handles and disk calls write into the one `Trace` of the host, so the order
// of actions on different devices, closing included, can be compared as a single list. A test
// fills in the host's devices, calls `find()` to collect the candidates, then calls
// `reboot_next()` once per expected request. Messages land in three separate lists of `Output`,
// and waiting is read back from the virtual clock.
struct Trace {
  std::vector<std::string> events;
  bool has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Gives the first occurrence, or -1 if there is none. As -1 is below any real position, a
  // less-than check on order also needs proof that the earlier event took place.
  long index(const std::string& e) const {
    auto it = std::find(events.begin(), events.end(), e);
    return it == events.end() ? -1 : it - events.begin();
  }
};

class FakePort : public SerialPort {
 public:
  FakePort(Trace& t, std::string path) : t_(t), path_(std::move(path)) {}
  // Destruction is recorded as an event, which lets tests check when the port is released and not
  // just that it was used.
  ~FakePort() override { t_.events.push_back("close " + path_); }
  // Leaves no event, so the expected lists do not mention saving the configuration.
  bool save_config() override { return true; }
  bool set_baud(int baud) override {
    t_.events.push_back("baud " + path_ + " " + std::to_string(baud));
    return true;
  }
  bool restore_config() override {
    t_.events.push_back("restore " + path_);
    return true;
  }

 private:
  Trace& t_;
  std::string path_;
};

class FakeHid : public HidHandle {
 public:
  FakeHid(Trace& t, std::string name, bool accept)
      : t_(t), name_(std::move(name)), accept_(accept) {}
  ~FakeHid() override { t_.events.push_back("close " + name_); }
  // The event is recorded before the answer is given, so a refused report appears in the trace as
  // well.
  bool send_feature(const std::uint8_t* report, std::size_t length) override {
    std::string bytes;
    // Room for two hex digits and the terminating null; the bytes 00 1A come out as "001A".
    char two[3];
    for (std::size_t i = 0; i < length; ++i) {
      std::snprintf(two, sizeof two, "%02X", report[i]);
      bytes += two;
    }
    t_.events.push_back("feature " + name_ + " " + bytes);
    return accept_;
  }

 private:
  Trace& t_;
  std::string name_;
  bool accept_;
};

// `accept` comes last and has a default, so a test lists four values for a willing device and adds
// `false` for one that refuses the report.
struct HidSpec {
  std::string name;
  std::uint16_t vendor, product, page;
  bool accept = true;
};

class FakeHost : public RebootHost {
 public:
  Trace trace;
  bool serial_class_ok = true;
  std::vector<SerialDevice> serial;
  std::vector<HidSpec> hids;
  std::vector<std::string> busy_ports;
  std::vector<DiskDevice> disks;
  int eject_refusals = 0;  // refusals before an accepted request

  void add_port(std::string name,
                std::vector<std::string> ids = {"USB\\VID_16C0&PID_0483&REV_0100"}) {
    SerialDevice d;
    d.instance = static_cast<long>(serial.size()) + 100;
    d.ids_read = d.ids_multi = true;
    d.hardware_ids = std::move(ids);
    d.key_opened = d.port_name_read = true;
    d.location = "at-" + name;
    d.port_name = std::move(name);
    serial.push_back(d);
  }

  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    out = serial;
    return serial_class_ok;
  }
  bool port_path(const std::string& name, std::string& path) override {
    return com_port_path(name, path);
  }
  std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                          std::string& error_text) override {
    trace.events.push_back("open " + path);
    if (std::find(busy_ports.begin(), busy_ports.end(), path) != busy_ports.end()) {
      error_text = "Access is denied.\r\n";
      return nullptr;
    }
    return std::make_unique<FakePort>(trace, path);
  }
  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    for (const auto& spec : hids) {
      HidInterface h;
      h.attributes_read = h.caps_read = true;
      h.vendor = spec.vendor;
      h.product = spec.product;
      h.usage_page = spec.page;
      h.path = spec.name;
      h.location = "at-" + spec.name;
      h.handle = std::make_unique<FakeHid>(trace, spec.name, spec.accept);
      out.push_back(std::move(h));
    }
  }
  bool list_disks(std::vector<DiskDevice>& out) override {
    trace.events.push_back("list disks");
    out = disks;
    return true;
  }
  bool request_eject(std::size_t disk, std::size_t level) override {
    trace.events.push_back("eject " + std::to_string(disk) + " " + std::to_string(level));
    if (eject_refusals > 0) {
      --eject_refusals;
      return false;
    }
    return true;
  }
};

// Keeps the channels apart so that a test can tell a line meant for the log alone from one that is
// also shown, or only shown.
struct Output : RebootOutput {
  std::vector<std::string> logged, verbosed, written;
  void log(const std::string& t) override { logged.push_back(t); }
  void verbose(const std::string& t) override { verbosed.push_back(t); }
  void write(const std::string& t) override { written.push_back(t); }
  // Matches a whole entry, trailing newline included; part of a line is not found.
  static bool in(const std::vector<std::string>& v, const std::string& t) {
    return std::find(v.begin(), v.end(), t) != v.end();
  }
};

struct Fixture : ::testing::Test {
  // Declared before `requests` and therefore destroyed after it. The ports and handles hold a
  // reference to the host's trace and write to it from their destructors, so this order must stay.
  FakeHost host;
  Output out;
  VirtualClock clock;
  std::unique_ptr<RebootRequests> requests;
  // Builds a new `RebootRequests` each time, so a test may call it twice with different verbosity.
  void find(bool verbose = false) {
    requests = std::make_unique<RebootRequests>(host, out, clock, verbose);
    requests->find_serial_ports();
    requests->find_hid_devices();
  }
};

// The expected report as hex, taken from the build setting so that it follows a change of the
// guard value: "00" for the report id, then two digits for each guard byte.
const std::string feature_bytes = [] {
  std::string s = "00";
  char two[3];
  for (auto b : build::kRebootGuardValue) {
    std::snprintf(two, sizeof two, "%02X", b);
    s += two;
  }
  return s;
}();

using RebootRequestOrder = Fixture;

TEST_F(RebootRequestOrder, SerialThenHidThenSerial) {
  host.add_port("COM3");
  host.add_port("COM7");
  host.hids.push_back({"hidA", 0x16C0, 0x0482, 0xFFC9});
  find();
  ASSERT_EQ(requests->serial_ports(), (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM7"}));
  ASSERT_EQ(requests->hid_devices().size(), 1u);

  // Each request names the board it went to, where the system tells its place.
  for (const RebootTarget& want :
       {RebootTarget{"\\\\.\\COM3", "at-COM3"}, RebootTarget{"hidA", "at-hidA"},
        RebootTarget{"\\\\.\\COM7", "at-COM7"}}) {
    EXPECT_TRUE(requests->reboot_next());
    EXPECT_EQ(requests->last_target().name, want.name);
    EXPECT_EQ(requests->last_target().location, want.location);
  }
  EXPECT_FALSE(requests->has_untried());
  EXPECT_FALSE(requests->reboot_next());

  std::vector<std::string> want = {
      "open \\\\.\\COM3",  "baud \\\\.\\COM3 134",          "restore \\\\.\\COM3",
      "close \\\\.\\COM3", "feature hidA " + feature_bytes, "close hidA",
      "open \\\\.\\COM7",  "baud \\\\.\\COM7 134",          "restore \\\\.\\COM7",
      "close \\\\.\\COM7",
  };
  EXPECT_EQ(host.trace.events, want);
  EXPECT_EQ(feature_bytes.size(), 10u);  // report id and four guard bytes
  for (const char* line : {"do_reset (serial) \\\\.\\COM3\n", "do_reset (hid)\n",
                           "hid_send_feature\n", "do_reset (serial) \\\\.\\COM7\n",
                           "add_serial_name, \\\\.\\COM3\n", "  pathname: \\\\.\\COM7\n",
                           "  PortName: \"COM3\"\n", "found HID device, vid=16C0, pid=0482"}) {
    EXPECT_TRUE(Output::in(out.logged, line)) << line;
  }
  // The log-only lines stay off standard output.
  EXPECT_FALSE(Output::in(out.verbosed, "found HID device, vid=16C0, pid=0482"));
  EXPECT_TRUE(Output::in(out.verbosed, "do_reset (hid)\n"));
  EXPECT_TRUE(Output::in(out.verbosed, "  Registry Key: acquired\n"));
  EXPECT_FALSE(Output::in(out.logged, "  Registry Key: acquired\n"));
  EXPECT_TRUE(out.written.empty());
}

TEST_F(RebootRequestOrder, OnlyHidDevicesAreServedFromTheFirstCall) {
  host.hids.push_back({"hidA", 0x16C0, 0x0486, 0xFFC9});
  host.hids.push_back({"hidB", 0x16C0, 0x04D9, 0xFFC9});
  find();
  EXPECT_TRUE(requests->reboot_next());
  // As the first event of all, this shows that no turn was spent on the empty list of serial
  // ports.
  EXPECT_EQ(host.trace.events.front(), "feature hidA " + feature_bytes);
  EXPECT_TRUE(requests->reboot_next());
  EXPECT_TRUE(host.trace.has("feature hidB " + feature_bytes));
  EXPECT_FALSE(requests->reboot_next());
}

TEST_F(RebootRequestOrder, OnlySerialPortsOneAtATime) {
  host.add_port("COM4");
  host.add_port("COM5");
  find();
  requests->reboot_next();
  EXPECT_TRUE(host.trace.has("baud \\\\.\\COM4 134"));
  // One call handles one port; the second must stay untouched until the next call.
  EXPECT_FALSE(host.trace.has("open \\\\.\\COM5"));
  requests->reboot_next();
  EXPECT_TRUE(host.trace.has("baud \\\\.\\COM5 134"));
}

TEST_F(RebootRequestOrder, NothingFoundSendsNothing) {
  find();
  EXPECT_FALSE(requests->has_untried());
  EXPECT_FALSE(requests->reboot_next());
  EXPECT_TRUE(host.trace.events.empty());
}

TEST(RebootComPortPath, OnlyComOneToNineHundredNinetyNine) {
  struct Case {
    const char* name;
    bool ok;
    const char* path;
  } cases[] = {
      {"COM1", true, "\\\\.\\COM1"},
      {"COM999", true, "\\\\.\\COM999"},
      {"COM42", true, "\\\\.\\COM42"},
      {"COM0", false, ""},
      {"COM1000", false, ""},
      {"COM-3", false, ""},
      {"LPT1", false, ""},
      {"COM", false, ""},
      {"com3", false, ""},
      {"", false, ""},
      {"COMx", false, ""},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(com_port_path(c.name, path), c.ok) << c.name;
    // The path is compared for accepted names only, so the test says nothing about its content
    // after a refusal.
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
}

using RebootSerialFilter = Fixture;

TEST_F(RebootSerialFilter, PortNamesOutsideTheRangeAreNotUsed) {
  host.add_port("COM0");
  host.add_port("COM1000");
  host.add_port("LPT1");
  host.add_port("COM12");
  find();
  EXPECT_EQ(requests->serial_ports(), (std::vector<std::string>{"\\\\.\\COM12"}));
  // The name was read and logged, but not taken.
  EXPECT_TRUE(Output::in(out.logged, "  PortName: \"COM1000\"\n"));
  EXPECT_FALSE(Output::in(out.logged, "add_serial_name, \\\\.\\COM1000\n"));
}

// COM2 matches through its second entry, in lower case. COM4 is off by one in the vendor id, and
// COM5 has two matching entries but must be listed once.
TEST_F(RebootSerialFilter, HardwareIdsMatchInAnyEntryWithoutRegardToCase) {
  host.add_port("COM2", {"FTDIBUS\\VID_0403", "usb\\vid_16c0&pid_048a&rev_0100"});
  host.add_port("COM3", {"USB\\VID_16C0&PID_0478"});  // the bootloader, not a serial board
  host.add_port("COM4", {"USB\\VID_16C1&PID_0483"});
  host.add_port("COM5", {"USB\\VID_16C0&PID_0487&MI_00", "USB\\VID_16C0&PID_0487"});
  find();
  EXPECT_EQ(requests->serial_ports(), (std::vector<std::string>{"\\\\.\\COM2", "\\\\.\\COM5"}));
}

TEST_F(RebootSerialFilter, EveryListedProductIdMatches) {
  for (const char* pid : {"0483", "0487", "0476", "0489", "048A", "048a"})
    EXPECT_TRUE(is_board_serial({std::string("USB\\VID_16C0&PID_") + pid})) << pid;
  EXPECT_FALSE(is_board_serial({"USB\\VID_16C0&PID_0482"}));
  // A product id cut short must not pass as a prefix of a listed one.
  EXPECT_FALSE(is_board_serial({"USB\\VID_16C0&PID_04"}));
  EXPECT_FALSE(is_board_serial({}));
}

// Each device fails one step later than the one before: reading the ids, their type, opening the
// key, reading the port name.
TEST_F(RebootSerialFilter, UnreadableDevicesAreSkippedAfterTheirInstanceLine) {
  host.add_port("COM3");
  host.serial[0].ids_read = false;
  host.add_port("COM4");
  host.serial[1].ids_multi = false;
  host.add_port("COM5");
  host.serial[2].key_opened = false;
  host.add_port("COM6");
  host.serial[3].port_name_read = false;
  find();
  EXPECT_TRUE(requests->serial_ports().empty());
  for (long instance : {100L, 101L, 102L, 103L})
    EXPECT_TRUE(Output::in(out.logged, "Device Instance: " + std::to_string(instance) + "\n"));
  // Three devices got past reading the ids, and two of those, COM5 and COM6, also had the right
  // type.
  EXPECT_EQ(
      std::count(out.verbosed.begin(), out.verbosed.end(), "  DeviceRegistryProperty: acquired\n"),
      3);
  EXPECT_EQ(std::count(out.verbosed.begin(), out.verbosed.end(), "  Key type: REG_MULTI_SZ\n"), 2);
}

TEST_F(RebootSerialFilter, HardwareIdsAreLoggedOnlyInVerboseMode) {
  host.add_port("COM3", {"USB\\VID_16C0&PID_0483&REV_0100", "USB\\VID_16C0&PID_0483"});
  find(false);
  EXPECT_FALSE(Output::in(out.logged, "    property: USB\\VID_16C0&PID_0483\n"));
  // Clears the first run's messages, so the checks below see the verbose run alone.
  out = Output{};
  find(true);
  EXPECT_TRUE(Output::in(out.logged, "    property: USB\\VID_16C0&PID_0483&REV_0100\n"));
  EXPECT_TRUE(Output::in(out.verbosed, "    property: USB\\VID_16C0&PID_0483\n"));
}

TEST_F(RebootSerialFilter, NoPortsClass) {
  host.serial_class_ok = false;
  find();
  EXPECT_TRUE(Output::in(out.logged, "Unable to get GUID for Ports class\n"));
  EXPECT_TRUE(Output::in(out.verbosed, "Unable to get GUID for Ports class\n"));
}

using RebootHidFilter = Fixture;

// Each rejected entry is wrong in one respect only, so no filter condition can hide behind
// another.
TEST_F(RebootHidFilter, OnlyBoardInterfacesAreKeptAndTheOthersClosed) {
  host.hids.push_back({"page", 0x16C0, 0x0482, 0xFF9C});     // another usage page
  host.hids.push_back({"vendor", 0x16C1, 0x0482, 0xFFC9});   // another vendor
  host.hids.push_back({"product", 0x16C0, 0x0478, 0xFFC9});  // the bootloader's product id
  host.hids.push_back({"board", 0x16C0, 0x04D0, 0xFFC9});
  find();
  ASSERT_EQ(requests->hid_devices().size(), 1u);
  EXPECT_EQ(requests->hid_devices()[0].product, 0x04D0);
  // "close board" is absent because `requests` still holds that handle for the coming request.
  EXPECT_EQ(host.trace.events,
            (std::vector<std::string>{"close page", "close vendor", "close product"}));
  EXPECT_FALSE(Output::in(out.logged, "found HID device, vid=16C0, pid=0478"));
}

TEST(RebootHidProducts, TheElevenListedIds) {
  int listed = 0;
  // The counter is wider than 16 bits because a `uint16_t` could never exceed 0xFFFF and the loop
  // would not end. A total of 11 together with the 11 ids checked below proves that no other id is
  // accepted.
  for (unsigned pid = 0; pid <= 0xFFFF; ++pid)
    listed += is_board_hid_product(static_cast<std::uint16_t>(pid));
  EXPECT_EQ(listed, 11);
  for (std::uint16_t pid :
       {0x0482, 0x0484, 0x0485, 0x0486, 0x0488, 0x04D0, 0x04D1, 0x04D2, 0x04D3, 0x04D4, 0x04D9})
    EXPECT_TRUE(is_board_hid_product(pid)) << pid;
}

using RebootDiskRemoval = Fixture;

TEST_F(RebootDiskRemoval, Product0484HasItsDiskRemovedBeforeTheRequest) {
  host.hids.push_back({"disk-board", 0x16C0, 0x0484, 0xFFC9});
  host.disks.push_back({{"SCSI\\DISK&VEN_OTHER", "PCI\\VEN_8086"}});
  // The first id does not match and the next two do, so the request must go to level 1 of disk 1,
  // and level 2 is left alone once level 1 is accepted.
  host.disks.push_back({{"USBSTOR\\DISK&VEN_ZOBRIN", "USB\\VID_16C0&PID_0484&MI_00\\6&1",
                         "USB\\VID_16C0&PID_0484\\123"}});
  find();
  requests->reboot_next();
  EXPECT_EQ(host.trace.events,
            (std::vector<std::string>{"list disks", "eject 1 1",
                                      "feature disk-board " + feature_bytes, "close disk-board"}));
  EXPECT_TRUE(Output::in(out.logged, "attempting unmount, vid=16C0, pid=0484\n"));
  EXPECT_EQ(out.written, (std::vector<std::string>{"Attemping to safely remove USB Disk...\n"}));
  // An eject accepted at the first try costs a single 50 ms wait.
  EXPECT_EQ(clock.slept_ms(), 50);
}

TEST_F(RebootDiskRemoval, OtherBoardsLeaveDisksAlone) {
  host.hids.push_back({"plain", 0x16C0, 0x0482, 0xFFC9});
  // The disk carries this board's own ids, so it is the product id, not a missing match, that
  // keeps the disks from being listed.
  host.disks.push_back({{"USB\\VID_16C0&PID_0482\\1"}});
  find();
  requests->reboot_next();
  EXPECT_FALSE(host.trace.has("list disks"));
  EXPECT_TRUE(host.trace.has("feature plain " + feature_bytes));
}

TEST_F(RebootDiskRemoval, RefusedFourTimesAtEveryMatchThenTheRequestStillGoes) {
  host.hids.push_back({"disk-board", 0x16C0, 0x0484, 0xFFC9});
  host.disks.push_back(
      {{"USBSTOR\\X", "USB\\VID_16C0&PID_0484&MI_00\\1", "USB\\VID_16C0&PID_0484\\1"}});
  // Far more than the 8 tries the test expects, so no eject is ever accepted.
  host.eject_refusals = 100;
  find();
  requests->reboot_next();
  EXPECT_EQ(std::count(host.trace.events.begin(), host.trace.events.end(), "eject 0 1"), 4);
  EXPECT_EQ(std::count(host.trace.events.begin(), host.trace.events.end(), "eject 0 2"), 4);
  // The counts above already prove that "eject 0 2" took place, so its index cannot be the -1 that
  // would pass this check by accident.
  EXPECT_LT(host.trace.index("eject 0 2"), host.trace.index("feature disk-board " + feature_bytes));
  // The attempt line comes once for each matching id, the failure line once after both are used
  // up.
  EXPECT_EQ(out.written, (std::vector<std::string>{"Attemping to safely remove USB Disk...\n",
                                                   "Attemping to safely remove USB Disk...\n",
                                                   "Unable to safely remove USB Disk\n"}));
  // Each match costs 50 ms and then 350 ms for each of four refusals, 1450 ms; two matches make
  // 2900 ms.
  EXPECT_EQ(clock.slept_ms(), 2 * (50 + 4 * 350));
}

TEST_F(RebootDiskRemoval, AcceptedOnTheThirdTry) {
  host.hids.push_back({"disk-board", 0x16C0, 0x0484, 0xFFC9});
  // Both ids match, so the second would be tried if the first were given up.
  host.disks.push_back({{"USB\\VID_16C0&PID_0484\\1", "USB\\VID_16C0&PID_0484\\1"}});
  host.eject_refusals = 2;
  find();
  requests->reboot_next();
  EXPECT_EQ(std::count(host.trace.events.begin(), host.trace.events.end(), "eject 0 0"), 3);
  EXPECT_FALSE(host.trace.has("eject 0 1"));  // done once one was accepted
  // One 50 ms wait and two refusals of 350 ms make 750 ms; the accepted third try adds nothing.
  EXPECT_EQ(clock.slept_ms(), 50 + 2 * 350);
  EXPECT_FALSE(Output::in(out.written, "Unable to safely remove USB Disk\n"));
}

using RebootFailures = Fixture;

TEST_F(RebootFailures, BusySerialPortGetsTheThreeLinesAndCountsAsSent) {
  host.add_port("COM3");
  host.hids.push_back({"hidA", 0x16C0, 0x0482, 0xFFC9});
  host.busy_ports.push_back("\\\\.\\COM3");
  find();
  // True although the port could not be opened: the result says that a candidate was used up, not
  // that the board got the request.
  EXPECT_TRUE(requests->reboot_next());
  EXPECT_EQ(out.written, (std::vector<std::string>{
                             "Found serial '\\\\.\\COM3', but unable to open for reboot request\n",
                             "  Windows Error Info: Access is denied.\n",
                             std::string("  more ideas... ") + build::kSerialHelpPage + "\n"}));
  EXPECT_FALSE(host.trace.has("baud \\\\.\\COM3 134"));
  // The three lines are for the user only.
  for (const auto& line : out.written) EXPECT_FALSE(Output::in(out.logged, line));
  // The busy port is not tried again; the next call moves on to the HID device.
  requests->reboot_next();
  EXPECT_TRUE(host.trace.has("feature hidA " + feature_bytes));
}

TEST_F(RebootFailures, RefusedFeatureReportIsReportedAndTheHandleClosed) {
  host.hids.push_back({"hidA", 0x16C0, 0x0482, 0xFFC9, false});
  find();
  requests->reboot_next();
  EXPECT_EQ(out.written, (std::vector<std::string>{"error sending reboot command\n"}));
  // The handle must be released after a refusal too, not just after a report that was accepted.
  EXPECT_TRUE(host.trace.has("close hidA"));
}

}  // namespace
}  // namespace zobrin
