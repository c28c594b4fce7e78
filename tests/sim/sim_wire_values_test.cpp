// The host writes the boards' wire values out itself; here they are held against the values the
// loader and the reboot utility send, so that a change on either side fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "board_catalogue.h"
#include "hid_transport.h"
#include "reboot_requests.h"
#include "zobrin_build_settings.h"
#include "zobrin_sim/protocol.h"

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

}  // namespace
}  // namespace zobrin
