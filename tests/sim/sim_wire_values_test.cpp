// The host writes the boards' wire values out itself; here they are held against the values the
// loader and the reboot utility send, so that a change on either side fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "board_catalogue.h"
#include "descriptors.h"
#include "hid_descriptor.h"
#include "hid_transport.h"
#include "reboot_requests.h"
#include "sim_host.h"
#include "sim_protocol.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

namespace protocol = sim::protocol;

TEST(SimWireValues, HostAgreesWithTheLoaderAndTheRebootUtility) {
  const struct {
    const char* what;
    std::uint32_t host, programs;
  } cases[] = {
      {"bootloader-update command", protocol::kBootloaderUpdateCommand,
       build::kBootloaderUpdateCommand},
      {"reboot command address", protocol::kRebootAddress, kRebootAddress},
      {"vendor id", protocol::kVendorId, kZobrinVendorId},
      {"bootloader product id", protocol::kBootloaderProductId, BOOTLOADER_PRODUCT},
      {"bootloader usage page", protocol::kBootloaderUsagePage, BOOTLOADER_USAGE_PAGE},
      {"reboot interface usage page", protocol::kRebootUsagePage, kRebootUsagePage},
      {"product id with a USB disk", protocol::kDiskProductId, kRebootDiskProductId},
  };
  for (const auto& c : cases) EXPECT_EQ(c.host, c.programs) << c.what;
  ASSERT_EQ(std::size(protocol::kRebootGuard), std::size(build::kRebootGuardValue));
  EXPECT_TRUE(std::equal(std::begin(protocol::kRebootGuard), std::end(protocol::kRebootGuard),
                         std::begin(build::kRebootGuardValue)))
      << "reboot guard bytes";
}

// On USB the boards' report descriptors are what the host's HID parser reads: it must find in
// them what the socket host's listing claims (the top-level usage page and usage, the output
// values), for every model and for the overrides the error cases set.
TEST(SimWireValues, UsbReportDescriptorsReadAsTheHostListsThem) {
  VirtualClock clock;
  sim::Host host(clock);
  for (std::uint16_t usage = 0x19; usage <= 0x22; ++usage)
    ASSERT_EQ(host.add("m" + std::to_string(usage), {.model = usage}), "");
  ASSERT_EQ(host.add("two", {.model = 0x21}), "");
  ASSERT_EQ(host.set("two", {"out_values=2", "out_usage=0x31", "usage_page=0xFF00"}), "");
  ASSERT_EQ(host.add("none", {.model = 0x19}), "");
  ASSERT_EQ(host.set("none", {"out_values=0"}), "");
  ASSERT_EQ(host.add("run", {.model = 0x21,
                             .state = sim::BoardState::running,
                             .interface = sim::RunInterface::hid}),
            "");
  host.find("run")->load_flash(0, std::vector<std::uint8_t>(8, 0).data(), 8);
  host.find("run")->enter(sim::BoardState::running);
  std::vector<sim::HidInfo> shown = host.hid_interfaces();
  ASSERT_EQ(shown.size(), 13u);
  for (const sim::HidInfo& info : shown) {
    SCOPED_TRACE(info.path);
    const bool bootloader = info.product == protocol::kBootloaderProductId;
    const std::vector<std::uint8_t> d =
        sim::usb::report_descriptor(info, bootloader ? 1089 : 0, bootloader ? 0 : 4);
    const HidDescriptorResult parsed = parse_hid_descriptor(d.data(), d.size());
    ASSERT_EQ(parsed.status, HidDescriptorStatus::ok) << parsed.error;
    EXPECT_EQ(parsed.caps.usage_page, info.usage_page);
    EXPECT_EQ(parsed.caps.usage, info.usage);
    ASSERT_EQ(parsed.caps.output_values.size(), info.output_values.size());
    for (std::size_t i = 0; i < info.output_values.size(); ++i) {
      EXPECT_EQ(parsed.caps.output_values[i].usage_page, info.output_values[i].first);
      EXPECT_EQ(parsed.caps.output_values[i].usage, info.output_values[i].second);
    }
  }
}

}  // namespace
}  // namespace zobrin
