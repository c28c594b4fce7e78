// The hidraw backend on a fake sysfs and /dev tree laid out as the kernel lays out its own.
#include "hid_host_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "change_counter.h"
#include "claimers.h"
#include "fake_sysfs.h"
#include "hid_descriptors.h"
#include "sysfs_linux.h"
// After the headers above: it defines BUS_USB as a macro.
#include <linux/uhid.h>

namespace zobrin {
namespace {
namespace fs = std::filesystem;
using testing::FakeSysfs;
using testing::FileModesApply;

struct FakeDevice {
  std::string node;  // "hidraw3"
  std::uint16_t vendor, product, release;
  std::vector<std::uint8_t> descriptor;
  int usb_port = 1;       // the USB device is 1-<port>
  int hid_sequence = 1;   // the kernel's HID device counter, part of its name
  std::uint16_t bus = 3;  // BUS_USB; 5 is Bluetooth
};

fs::path add(FakeSysfs& tree, const FakeDevice& d) {
  return tree.usb_hid(d.node, d.vendor, d.product, d.release, d.descriptor, d.usb_port,
                      d.hid_sequence, d.bus);
}

const FakeDevice keyboard{"hidraw0", 0x046D, 0xC31C, 0x6400, test::keyboard_descriptor, 1, 1};
const FakeDevice bootloader32{
    "hidraw2", 0x16C0, 0x0478, 0x0105, test::bootloader_descriptor(0x21, 1088), 2, 2};
const FakeDevice vendor_multi{"hidraw10", 0x16C0, 0x0478, 0x0110, test::multi_output_descriptor,
                              3,          3};

TEST(LinuxHidHost, ListsNodesInNumberOrderWithIdentityAndCaps) {
  FakeSysfs tree;
  add(tree, vendor_multi);
  add(tree, keyboard);
  add(tree, bootloader32);
  FakeSysfs::put(tree.sys() / "class" / "hidraw" / "not-a-node", "");
  LinuxHidHost host(tree.sys().string(), tree.dev().string());

  std::vector<std::string> paths;
  ASSERT_TRUE(host.enumerate(paths));
  const std::vector<std::string> expected = {(tree.dev() / "hidraw0").string(),
                                             (tree.dev() / "hidraw2").string(),
                                             (tree.dev() / "hidraw10").string()};
  ASSERT_EQ(paths, expected);

  struct Want {
    const FakeDevice& device;
    std::uint16_t usage_page, usage;
    std::size_t output_values;
  };
  const Want wants[] = {{keyboard, 0x0001, 0x0006, 0},
                        {bootloader32, 0xFF9C, 0x21, 1},
                        {vendor_multi, 0xFF00, 0x01, 5}};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    HidOpenError error;
    auto c = host.open(paths[i], &error);
    ASSERT_TRUE(c) << error.text;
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
    HidAttributes unopened;
    ASSERT_TRUE(host.identify_unopened(paths[i], unopened));
    EXPECT_EQ(unopened.product, wants[i].device.product);
  }
}

// The serial attribute of the USB device above the node, which the kernel makes only for a
// device that gives one; a node without a USB device above it has none.
TEST(LinuxHidHost, SerialNumberComesFromTheUsbDeviceAboveTheNode) {
  FakeSysfs tree;
  const fs::path usb = tree.usb_device("1-2", 0x16C0, 0x0478, 0x0105, "Z0042 7");
  tree.hidraw("hidraw1", tree.hid_device(tree.usb_interface(usb, 0), 3, 0x16C0, 0x0478, 1,
                                         test::bootloader_descriptor(0x21, 1088)));
  add(tree, keyboard);  // 1-1, no serial attribute
  const fs::path bluetooth_parent = tree.sys() / "devices" / "virtual" / "misc" / "uhid";
  fs::create_directories(bluetooth_parent);
  tree.hidraw("hidraw7",
              tree.hid_device(bluetooth_parent, 5, 0x046D, 0xB012, 7, test::keyboard_descriptor));
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  EXPECT_EQ(host.serial_number_unopened((tree.dev() / "hidraw1").string()), "Z0042 7");
  EXPECT_EQ(host.serial_number_unopened((tree.dev() / "hidraw0").string()), "");
  EXPECT_EQ(host.serial_number_unopened((tree.dev() / "hidraw7").string()), "");
  EXPECT_EQ(host.serial_number_unopened((tree.dev() / "hidraw9").string()), "");
}

TEST(LinuxHidHost, NoHidrawClassIsAnEmptyListAndAnUnreadableOneIsRefused) {
  FakeSysfs tree;
  fs::remove(tree.sys() / "class" / "hidraw");
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  std::vector<std::string> paths{"stale"};
  EXPECT_TRUE(host.enumerate(paths));
  EXPECT_TRUE(paths.empty());

  fs::create_directories(tree.sys() / "class" / "hidraw");
  fs::permissions(tree.sys() / "class" / "hidraw", fs::perms::none);
  FileModesApply modes;
  EXPECT_FALSE(host.enumerate(paths));
  fs::permissions(tree.sys() / "class" / "hidraw", fs::perms::owner_all);
}

TEST(LinuxHidHost, WritesTheReportNumberFirstAndNoticesUnplugAndReuseOfTheNode) {
  FakeSysfs tree;
  const fs::path hid = add(tree, bootloader32);
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  auto c = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(c);
  const std::vector<std::uint8_t> report = {0x00, 0x00, 0x04, 0x00, 0x00, 0xAB, 0xCD};
  EXPECT_EQ(c->write_report(report.data(), report.size()), static_cast<long>(report.size()));
  EXPECT_EQ(tree.written("hidraw2"), report);
  // A plain file takes no HIDIOCSFEATURE: refused, not pretended, in the system's words.
  std::string refused;
  EXPECT_FALSE(c->send_feature(report.data(), 5, refused));
  EXPECT_EQ(refused, "Inappropriate ioctl for device");

  tree.unplug(hid);
  EXPECT_FALSE(c->present());
  HidCaps caps;
  std::string reason;
  EXPECT_EQ(c->caps(caps, reason), HidCapsResult::descriptor_failed);
  EXPECT_EQ(reason, (hid / "report_descriptor").string() + ": No such file or directory");

  // Another device (the board back, enumerated anew) takes the same node name: the old
  // connection still refers to a device that is gone.
  FakeDevice again = bootloader32;
  again.hid_sequence = 7;
  add(tree, again);
  EXPECT_FALSE(c->present());
  auto fresh = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->present());
}

// Every program claims a board through its node: several processes opening and claiming one
// node over and over never hold it together.
TEST(LinuxHidHost, SeveralProcessesClaimingOneNodeInALoopNeverHoldItTogether) {
  FakeSysfs tree;
  add(tree, bootloader32);
  const std::string node = (tree.dev() / "hidraw2").string();
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  const test::ClaimRace race =
      test::race_for_claims(6, 2000, [&](const std::function<void()>& held) {
        std::unique_ptr<HidConnection> c = host.open(node, nullptr);
        if (!c) return -1;
        if (!c->claim()) return 0;
        held();
        return 1;
      });
  EXPECT_TRUE(race.children_ok);
  EXPECT_EQ(race.most_at_once, 1) << "two processes held the board at once";
  EXPECT_GT(race.claims, 0);
}

TEST(LinuxHidHost, AFailedWriteGivesTheSystemsWords) {
  FakeSysfs tree;
  add(tree, bootloader32);
  // A node on which every write fails, as one whose device went away would.
  fs::remove(tree.dev() / "hidraw2");
  fs::create_symlink("/dev/full", tree.dev() / "hidraw2");
  LinuxHidHost host(tree.sys().string(), tree.dev().string());
  auto c = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(c);
  const std::vector<std::uint8_t> report = {0x00, 0x00, 0x04, 0x00, 0x00, 0xAB, 0xCD};
  std::string reason;
  EXPECT_EQ(c->write_report(report.data(), report.size(), reason), -1);
  EXPECT_EQ(reason, "No space left on device");
}

TEST(LinuxHidHost, IdentityFailuresAndOtherBuses) {
  FakeSysfs tree;
  FakeDevice bluetooth{"hidraw4", 0x16C0, 0x0478, 0, test::keyboard_descriptor, 4, 4, 5};
  fs::remove(add(tree, bluetooth).parent_path().parent_path() / "bcdDevice");
  FakeDevice no_release = bootloader32;
  fs::remove(add(tree, no_release).parent_path().parent_path() / "bcdDevice");
  FakeDevice unclosed{"hidraw6", 0x16C0, 0x0478, 0x0120, {0x06, 0x9C, 0xFF, 0x09, 0x1B, 0xA1, 0x01},
                      6,         6};
  add(tree, unclosed);
  // A 2-byte Usage item inside the collection cut after its first data byte.
  FakeDevice cut{
      "hidraw7", 0x16C0, 0x0478, 0x0120, {0x06, 0x9C, 0xFF, 0x09, 0x1B, 0xA1, 0x01, 0x0A, 0x20},
      7,         7};
  add(tree, cut);
  LinuxHidHost host(tree.sys().string(), tree.dev().string());

  HidAttributes a;
  auto bt = host.open((tree.dev() / "hidraw4").string(), nullptr);
  ASSERT_TRUE(bt);
  ASSERT_TRUE(bt->attributes(a));  // no USB device above it: no release number to be had
  EXPECT_EQ(a.release, 0);
  auto usb = host.open((tree.dev() / "hidraw2").string(), nullptr);
  ASSERT_TRUE(usb);
  EXPECT_FALSE(usb->attributes(a));  // a USB device always has one: without it, unknown
  // The parser's reason comes along with a descriptor it refuses.
  const struct {
    const char* node;
    const char* reason;
  } bad[] = {{"hidraw6", "collection not closed at the end"},
             {"hidraw7", "item runs past the end at byte 7"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.node);
    auto c = host.open((tree.dev() / b.node).string(), nullptr);
    ASSERT_TRUE(c);
    HidCaps caps;
    std::string reason;
    EXPECT_EQ(c->caps(caps, reason), HidCapsResult::caps_failed);
    EXPECT_EQ(reason, b.reason);
  }
}

// Each way an open fails comes classified, with the system's text; only a refused permission
// carries the hint, since the udev rule is what mends it.
TEST(LinuxHidHost, OpenFailuresAreClassifiedWithTheSystemsText) {
  FakeSysfs tree;
  add(tree, bootloader32);
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  LinuxHidHost host(tree.sys().string(), tree.dev().string(), UdevRulePlaces{});

  HidOpenError gone;
  EXPECT_FALSE(host.open((tree.dev() / "hidraw9").string(), &gone));
  EXPECT_EQ(gone.failure, HidOpenFailure::gone);
  EXPECT_EQ(gone.text, "No such file or directory");
  EXPECT_TRUE(gone.hint.empty());

  HidOpenError refused;
  {
    FileModesApply modes;
    EXPECT_FALSE(host.open((tree.dev() / "hidraw2").string(), &refused));
  }
  EXPECT_EQ(refused.failure, HidOpenFailure::no_permission);
  EXPECT_EQ(refused.text, "Permission denied");
  EXPECT_EQ(refused.hint, udev_rule_hint(UdevRulePlaces{}));
  // The node's identity is still to be had from sysfs.
  HidAttributes id;
  ASSERT_TRUE(host.identify_unopened((tree.dev() / "hidraw2").string(), id));
  EXPECT_EQ(id.vendor, 0x16C0);
  EXPECT_EQ(id.release, 0x0105);
  HidCaps caps;
  ASSERT_TRUE(host.caps_unopened((tree.dev() / "hidraw2").string(), caps));
  EXPECT_EQ(caps.usage_page, 0xFF9C);
  EXPECT_EQ(caps.usage, 0x21);
  EXPECT_FALSE(host.caps_unopened((tree.dev() / "hidraw9").string(), caps));

  HidOpenError other;
  fs::create_directory(tree.dev() / "hidraw5");  // a directory opens for reading only
  EXPECT_FALSE(host.open((tree.dev() / "hidraw5").string(), &other));
  EXPECT_EQ(other.failure, HidOpenFailure::other);
  EXPECT_EQ(other.text, "Is a directory");
}

// A refused user is told what mends it: with the rule in one of udev's directories (named
// where it is), joining its group and logging in again, or a new plug (only that for a user in
// the group already); without it, the command that installs the rule beside the program and
// has udev apply it; with neither, where the rule comes from.
TEST(UdevRuleHint, FromWhereTheRuleIs) {
  FakeSysfs tree;
  const fs::path etc = tree.root() / "etc-rules", lib = tree.root() / "lib-rules";
  const fs::path shipped = tree.root() / "my src" / "packaging" / "udev" / "60-zobrin.rules";
  fs::create_directories(etc);
  fs::create_directories(lib);
  FakeSysfs::put(shipped, "# rule\n");
  add(tree, bootloader32);
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  const std::string apply =
      "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw "
      "--subsystem-match=tty";
  const struct {
    const char* name;
    const char* installed;  // the directory holding the rule, "" for none
    bool shipped;
    const char* user;
    bool in_group;
    std::string hint;
  } cases[] = {
      {"installed", "lib-rules", true, "line op", false,
       "the udev rule " + (lib / "60-zobrin.rules").string() +
           " is in place: join the plugdev group (sudo adduser 'line op' plugdev) and log in "
           "again, or unplug and replug the board (the rule gives the boards to the plugdev "
           "group and to the user logged in at the computer itself)"},
      {"installed, user unknown", "etc-rules", false, "", false,
       "the udev rule " + (etc / "60-zobrin.rules").string() +
           " is in place: join the plugdev group (sudo adduser $USER plugdev) and log in again, "
           "or unplug and replug the board (the rule gives the boards to the plugdev group and "
           "to the user logged in at the computer itself)"},
      {"installed, in the group", "lib-rules", true, "ci", true,
       "the udev rule " + (lib / "60-zobrin.rules").string() +
           " is in place and gives the boards to the plugdev group, which you are in: unplug "
           "and replug the board (the rule applies when it arrives)"},
      {"shipped", "", true, "ci", false,
       "install the udev rule: sudo install -m 0644 '" + shipped.string() + "' " + etc.string() +
           "/ && " + apply},
      {"neither", "", false, "ci", false,
       "install the udev rule 60-zobrin.rules (in the zobrin package, or packaging/udev in its "
       "source) in " +
           etc.string() + ", then: " + apply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(etc / "60-zobrin.rules");
    fs::remove(lib / "60-zobrin.rules");
    if (*c.installed) FakeSysfs::put(tree.root() / c.installed / "60-zobrin.rules", "# rule\n");
    UdevRulePlaces places;
    places.rule_dirs = {etc.string(), lib.string()};
    places.shipped_rule = c.shipped ? shipped.string() : (tree.root() / "gone.rules").string();
    places.install_dir = etc.string();
    places.user = c.user;
    places.in_group = c.in_group;
    EXPECT_EQ(udev_rule_hint(places), c.hint);

    // The node refused for want of it carries the same hint.
    LinuxHidHost host(tree.sys().string(), tree.dev().string(), places);
    HidOpenError refused;
    {
      FileModesApply modes;
      EXPECT_FALSE(host.open((tree.dev() / "hidraw2").string(), &refused));
    }
    EXPECT_EQ(refused.hint, c.hint);
  }
}

// The kernel writes idVendor, bcdDevice and the fields of HID_ID as hexadecimal text; a value
// past what its field holds is refused whole, never cut down to fit.
TEST(SysfsHex, ValuesAboveTheMaximumAndOverlongTextAreRefused) {
  const struct {
    const char* text;
    std::uint32_t max;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"16c0\n", 0xFFFF, true, 0x16C0},
      {" 0100", 0xFFFF, true, 0x0100},
      {"ffff", 0xFFFF, true, 0xFFFF},
      {"10000", 0xFFFF, false, 0},
      {"0000ffff", 0xFFFF, true, 0xFFFF},
      {"00010000", 0xFFFF, false, 0},
      {"ffffffff", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF, false, 0},  // 9 digits: 2^32
      {"000000001", 0xFFFFFFFF, false, 0},  // 9 digits, however small
      {"1ffffffff", 0xFFFF, false, 0},
      {"ffffffffffffffff1", 0xFFFF, false, 0},
      {"0x10", 0xFFFF, false, 0},
      {"-1", 0xFFFF, false, 0},
      {"", 0xFFFF, false, 0},
      {"12 34", 0xFFFF, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t value = 0;
    EXPECT_EQ(sysfs::parse_hex(c.text, c.max, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }

  FakeSysfs tree;
  const fs::path usb = tree.usb_device("1-9", 0x16C0, 0x0478);
  sysfs::UsbDevice device;
  for (const char* release : {"10000\n", "ffffffff\n", "0000000000000120\n"}) {
    SCOPED_TRACE(release);
    FakeSysfs::put(usb / "bcdDevice", release);
    ASSERT_TRUE(sysfs::read_usb_device(usb, device));
    EXPECT_FALSE(device.has_release);
  }
  const fs::path hid =
      tree.hid_device(tree.usb_interface(usb, 0), 3, 0x16C0, 0x0478, 9, {0xA1, 0x01, 0xC0});
  sysfs::HidId id;
  for (const char* line : {"HID_ID=0003:000116C0:00000478\n", "HID_ID=0003:000016C0:00010478\n",
                           "HID_ID=00010003:000016C0:00000478\n"}) {
    SCOPED_TRACE(line);
    FakeSysfs::put(hid / "uevent", line);
    EXPECT_FALSE(sysfs::read_hid_id(hid, id));
  }
}

TEST(MakeHidHost, VirtualBoardHostOnlyWhenZobrinSimIsSet) {
  const char* saved = std::getenv("ZOBRIN_SIM");
  const std::string restore = saved ? saved : "";
  unsetenv("ZOBRIN_SIM");
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/linux:");
  setenv("ZOBRIN_SIM", "", 1);
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/linux:");
  setenv("ZOBRIN_SIM", "/nonexistent/zobrin-sim.sock", 1);
  EXPECT_STREQ(make_hid_host()->log_prefix(), "HID/sim:");
  if (saved)
    setenv("ZOBRIN_SIM", restore.c_str(), 1);
  else
    unsetenv("ZOBRIN_SIM");
}

// Threads of this process now.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Without the udev daemon's control socket no event would come: the watch is refused, and
// says why; with it (a stand-in file here), the real monitor starts.
TEST(LinuxHidHostWatch, StartsOnlyWhileTheUdevDaemonRuns) {
  FakeSysfs tree;
  const fs::path control = tree.root() / "run" / "udev" / "control";
  LinuxHidHost host(tree.sys().string(), tree.dev().string(), UdevRulePlaces{}, control.string());
  std::string reason;
  EXPECT_FALSE(host.watch_changes([] {}, &reason));
  EXPECT_EQ(reason, "no udev daemon runs (no " + control.string() + ")");
  EXPECT_FALSE(host.watch_changes([] {}, nullptr));

  FakeSysfs::put(control, "");
  reason.clear();
  std::unique_ptr<HidChangeWatch> watch = host.watch_changes([] {}, &reason);
  if (!watch && reason.rfind("udev monitor", 0) == 0)
    GTEST_SKIP() << "no udev monitor here: " << reason;
  EXPECT_TRUE(watch) << reason;
  EXPECT_EQ(reason, "");
}

// The real monitor: it starts, or says why not; ending it returns and takes its thread along.
TEST(LinuxHidHostWatch, StartsOrSaysWhyAndEndsWithItsThread) {
  // Told that a udev daemon runs, so that the monitor starts on machines without one too.
  FakeSysfs tree;
  const fs::path control = tree.root() / "run" / "udev" / "control";
  FakeSysfs::put(control, "");
  LinuxHidHost host("/sys", "/dev", UdevRulePlaces{}, control.string());
  const std::size_t threads = thread_count();
  std::string reason;
  std::unique_ptr<HidChangeWatch> watch = host.watch_changes([] {}, &reason);
  if (!watch) {
    EXPECT_NE(reason, "");
    GTEST_SKIP() << "no udev monitor here: " << reason;
  }
  EXPECT_EQ(reason, "");
  EXPECT_GT(thread_count(), threads);
  // Ended on a thread of the test's, which owns all it touches: left behind should it hang.
  const std::size_t with_watch = thread_count();
  auto owned = std::make_shared<std::unique_ptr<HidChangeWatch>>(std::move(watch));
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  std::thread ender([owned, ended] {
    owned->reset();
    ended->set_value();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ender.detach();
    FAIL() << "destroying the watch did not return";
  }
  ender.join();
  // A joined thread can still be listed for a moment while the kernel finishes its exit.
  for (int i = 0; i < 1000 && thread_count() > with_watch - 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thread_count(), with_watch - 1) << "the watch's thread is still there";
  // A second one after it, without a reason asked for.
  EXPECT_TRUE(host.watch_changes([] {}, nullptr));
}

// What the watch tells of udev's events on hidraw nodes, as udevadm monitor shows them for a
// board's comings and goings: one change per batch that adds or removes a node, none for the
// events that move none (rules applied again, a driver bound).
TEST(LinuxHidHostWatch, AddAndRemoveEventsAreChangesAndOthersAreNot) {
  const struct {
    const char* name;
    std::vector<const char*> batch;  // the actions queued at once
    bool told;
  } cases[] = {
      {"plugged in", {"add"}, true},
      {"unplugged", {"remove"}, true},
      {"rebooted into its bootloader", {"remove", "add"}, true},
      {"gone, after rules applied again", {"change", "remove"}, true},
      {"rules applied again", {"change"}, false},
      {"driver bound and unbound", {"bind", "unbind"}, false},
      {"no action", {nullptr}, false},
      {"a prefix is not the action", {"removed", "ad"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool told = false;
    for (const char* action : c.batch) told = udev_action_moves_node(action) || told;
    EXPECT_EQ(told, c.told);
  }
}

// A HID device made through uhid arrives and leaves as udev tells it.
TEST(LinuxHidHostWatch, TellsAUhidDeviceArrivingAndLeaving) {
  if (::access("/dev/uhid", W_OK) != 0)
    GTEST_SKIP() << "/dev/uhid: " << std::strerror(errno) << ": no device can be made here";
  // udev rebroadcasts the kernel's events; without its daemon none come.
  if (::access("/run/udev/control", F_OK) != 0)
    GTEST_SKIP() << "no udev daemon runs here (/run/udev/control): no events to tell";
  LinuxHidHost host;
  test::ChangeCounter counter;
  std::string reason;
  std::unique_ptr<HidChangeWatch> watch = host.watch_changes(counter.callback(), &reason);
  ASSERT_TRUE(watch) << reason;

  const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  uhid_event create{};
  create.type = UHID_CREATE2;
  std::strncpy(reinterpret_cast<char*>(create.u.create2.name), "zobrin watch test",
               sizeof create.u.create2.name - 1);
  const std::vector<std::uint8_t> descriptor = test::bootloader_descriptor(0x21, 1088);
  create.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
  std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
  create.u.create2.bus = 0x03;
  create.u.create2.vendor = 0x16C0;
  create.u.create2.product = 0x0478;
  ASSERT_EQ(::write(fd, &create, sizeof create), static_cast<ssize_t>(sizeof create))
      << std::strerror(errno);
  EXPECT_TRUE(counter.called_at_least(1)) << "no call after the device was made";
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  ASSERT_EQ(::write(fd, &destroy, sizeof destroy), static_cast<ssize_t>(sizeof destroy));
  ::close(fd);
  EXPECT_TRUE(counter.called_at_least(2)) << "no call after the device went";
}

}  // namespace
}  // namespace zobrin
