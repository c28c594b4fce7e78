// The transport over the hidraw backend on a fake sysfs: what the log tells of nodes it cannot
// use.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_sysfs.h"
#include "hid_descriptors.h"
#include "hid_host_linux.h"
#include "hid_transport.h"

namespace zobrin {
namespace {
namespace fs = std::filesystem;
using testing::FakeSysfs;
using testing::FileModesApply;

class TransportOnHidraw : public ::testing::Test {
 protected:
  FakeSysfs tree;
  LinuxHidHost host{tree.sys().string(), tree.dev().string(), UdevRulePlaces{}};
  VirtualClock clock;
  CapturedLog log;
  HidTransport t{host, clock, log};
};

const std::vector<std::uint8_t> bootloader32 = test::bootloader_descriptor(0x21, 1088);

// The bootloader found among other devices, and a bootloader node without permission explained
// once, with the fix and the system's words.
TEST_F(TransportOnHidraw, FindsTheBootloaderAndExplainsARefusedNodeOnce) {
  tree.usb_hid("hidraw0", 0x046D, 0xC31C, 0x6400, test::keyboard_descriptor, 1, 1);
  // Right ids, but several output values.
  tree.usb_hid("hidraw10", 0x16C0, 0x0478, 0x0110, test::multi_output_descriptor, 3, 3);
  const fs::path locked = tree.usb_hid("hidraw2", 0x16C0, 0x0478, 0x0105, bootloader32, 2, 2);
  tree.usb_hid("hidraw1", 0x046D, 0xC31C, 0x6400, test::keyboard_descriptor, 7, 8);
  fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  fs::permissions(tree.dev() / "hidraw1", fs::perms::none);
  const std::string node = (tree.dev() / "hidraw2").string();
  const std::string hint = "HID/linux: no permission to open " + node +
                           " (a Zobrin bootloader): " + udev_rule_hint(UdevRulePlaces{});
  const std::string reason = "HID/linux:   reason: Permission denied";
  {
    FileModesApply modes;
    for (int tick = 0; tick < 4; ++tick) {
      EXPECT_EQ(hid_open_bootloader(t), nullptr);
      // Said once, but told to the caller at every search.
      EXPECT_EQ(t.no_permission, 1);
      EXPECT_EQ(t.refused_path, node);
      EXPECT_EQ(t.refused_error.failure, HidOpenFailure::no_permission);
    }
  }
  EXPECT_EQ(log.count(hint), 1);
  EXPECT_EQ(log.count(reason), 1);
  for (const std::string& line : log.lines)
    EXPECT_EQ(line.find("hidraw1"), std::string::npos) << line;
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
  EXPECT_EQ(t.no_permission, 0);
  EXPECT_EQ(d->board_type, 0x21u);
  EXPECT_EQ(hid_version(d.get()), 105);
  EXPECT_TRUE(hid_is_online(t, d.get()));
  tree.unplug(locked);
  EXPECT_FALSE(hid_is_online(t, d.get()));
  hid_close(d);

  // The board comes back, still refused: the node opened fine in between, so it is explained
  // again, and again only after it has left the list.
  const auto replug_refused = [&] {
    tree.usb_hid("hidraw2", 0x16C0, 0x0478, 0x0105, bootloader32, 2, 2);
    fs::permissions(tree.dev() / "hidraw2", fs::perms::none);
  };
  replug_refused();
  {
    FileModesApply modes;
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
  }
  EXPECT_EQ(log.count(hint), 2);
  tree.unplug(locked);
  EXPECT_EQ(hid_open_bootloader(t), nullptr);
  replug_refused();
  {
    FileModesApply modes;
    EXPECT_EQ(hid_open_bootloader(t), nullptr);
  }
  EXPECT_EQ(log.count(hint), 3);
  EXPECT_EQ(log.count(reason), 3);
}

// The quoted lines stay as they are; what the backend found wrong follows as one more line,
// and is held back with them while the log is quiet.
TEST_F(TransportOnHidraw, DescriptorFailuresAreFollowedByTheirReason) {
  tree.usb_hid("hidraw3", 0x16C0, 0x0478, 0x0105,
               {0x06, 0x9C, 0xFF, 0x09, 0x21, 0xA1, 0x01, 0x0A, 0x20}, 1, 1);
  const fs::path missing = tree.usb_hid("hidraw4", 0x16C0, 0x0478, 0x0105, bootloader32, 2, 2);
  fs::remove(missing / "report_descriptor");
  EXPECT_EQ(hid_open_bootloader(t), nullptr);
  const std::vector<std::string> expected = {
      "HID/linux:  vid:16C0 pid:0478 ver:0105",
      "HID/linux: HidP_GetCaps failed",
      "HID/linux:   reason: item runs past the end at byte 7",
      "HID/linux:  vid:16C0 pid:0478 ver:0105",
      "HID/linux: HidD_GetPreparsedData failed",
      "HID/linux:   reason: " + (missing / "report_descriptor").string() +
          ": No such file or directory",
  };
  EXPECT_EQ(log.lines, expected);
  log.lines.clear();
  EXPECT_EQ(hid_open_bootloader(t), nullptr);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace zobrin
