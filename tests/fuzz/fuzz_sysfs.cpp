// The Linux HID backend over a sysfs tree whose device-supplied files come from the input:
// "<uevent>\0<bcdDevice>\0<report descriptor>" (a part left out is a file that is missing).
// Listing, identifying, opening and reading capabilities must never fail in any other way
// than by saying no, and the hexadecimal reader must agree with a plain reading of its rule.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fake_sysfs.h"
#include "hid_descriptor.h"
#include "hid_host_linux.h"
#include "sysfs_linux.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  zobrin::testing::FakeSysfs sysfs;
  fs::path hid, usb;
  Tree() {
    hid = sysfs.usb_hid("hidraw0", 0x16C0, 0x0478, 0x0120, {0xA1, 0x01, 0xC0});
    usb = hid.parent_path().parent_path();
  }
};

void put_or_remove(const fs::path& file, const std::string_view* text) {
  std::error_code ec;
  if (text == nullptr)
    fs::remove(file, ec);
  else
    zobrin::testing::FakeSysfs::put(file, std::string(*text));
}

// 1 to 8 hexadecimal digits between optional white space, at most max.
bool reference_hex(std::string_view s, std::uint32_t max, std::uint32_t& value) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  if (e == b || e - b > 8) return false;
  std::uint64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    const int c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return false;
    v = v * 16 + static_cast<std::uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  if (v > max) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t z1 = all.find('\0');
  const std::size_t z2 = z1 == std::string_view::npos ? z1 : all.find('\0', z1 + 1);
  const std::string_view uevent = all.substr(0, z1);
  const std::string_view release =
      z1 == std::string_view::npos ? std::string_view() : all.substr(z1 + 1, z2 - z1 - 1);
  const std::string_view descriptor =
      z2 == std::string_view::npos ? std::string_view() : all.substr(z2 + 1);

  for (std::uint32_t max : {0xFFFFu, 0xFFFFFFFFu}) {
    std::uint32_t got = 0, want = 0;
    const bool ok = zobrin::sysfs::parse_hex(uevent, max, got);
    if (ok != reference_hex(uevent, max, want) || (ok && got != want)) std::abort();
  }

  put_or_remove(tree.hid / "uevent", &uevent);
  put_or_remove(tree.usb / "bcdDevice", z1 == std::string_view::npos ? nullptr : &release);
  put_or_remove(tree.hid / "report_descriptor",
                z2 == std::string_view::npos ? nullptr : &descriptor);

  zobrin::LinuxHidHost host(tree.sysfs.sys().string(), tree.sysfs.dev().string());
  std::vector<std::string> paths;
  if (!host.enumerate(paths) || paths.size() != 1) std::abort();

  zobrin::HidAttributes unopened;
  const bool identified = host.identify_unopened(paths[0], unopened);
  auto connection = host.open(paths[0], nullptr);
  if (!connection) std::abort();  // the node is a plain file anyone may open
  zobrin::HidAttributes attributes;
  const bool have_attributes = connection->attributes(attributes);
  if (have_attributes != identified) std::abort();
  if (have_attributes) {
    // Only a uevent with the key and, on USB, a release file give an identity.
    std::string id;
    zobrin::sysfs::HidId hid_id;
    if (!zobrin::sysfs::uevent_value(tree.hid, "HID_ID", id) ||
        !zobrin::sysfs::read_hid_id(tree.hid, hid_id))
      std::abort();
    if (attributes.vendor != hid_id.vendor || attributes.product != hid_id.product) std::abort();
    if (hid_id.bus == zobrin::sysfs::BUS_USB) {
      std::uint32_t want = 0;
      if (z1 == std::string_view::npos) std::abort();
      // The attribute reader takes the first line only.
      const std::string_view first = release.substr(0, release.find('\n'));
      if (!reference_hex(first, 0xFFFF, want) || attributes.release != want) std::abort();
    }
    if (unopened.vendor != attributes.vendor || unopened.product != attributes.product ||
        unopened.release != attributes.release)
      std::abort();
  }

  zobrin::HidCaps caps;
  std::string reason;
  const zobrin::HidCapsResult r = connection->caps(caps, reason);
  if (r == zobrin::HidCapsResult::ok) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor.data());
    const zobrin::HidDescriptorResult parsed =
        zobrin::parse_hid_descriptor(bytes, descriptor.size());
    if (parsed.status != zobrin::HidDescriptorStatus::ok || parsed.caps.usage != caps.usage ||
        parsed.caps.usage_page != caps.usage_page ||
        parsed.caps.output_values.size() != caps.output_values.size())
      std::abort();
  } else if (reason.empty() && z2 != std::string_view::npos && !descriptor.empty()) {
    // A descriptor that is there but refused says why.
    std::abort();
  }
  if (!connection->present()) std::abort();
  return 0;
}
