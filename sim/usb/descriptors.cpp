#include "descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstring>

namespace zobrin::sim::usb {
namespace {

void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A short item: prefix (tag and type) with the smallest size that holds value.
void item(Bytes& b, std::uint8_t prefix, std::uint32_t value) {
  if (value <= 0xFF) {
    b.push_back(prefix | 1);
    b.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    b.push_back(prefix | 2);
    put16(b, value);
  } else {
    b.push_back(prefix | 3);
    put32(b, value);
  }
}

constexpr std::uint8_t kUsagePage = 0x04, kUsage = 0x08, kCollection = 0xA0, kEndCollection = 0xC0,
                       kLogicalMin = 0x14, kLogicalMax = 0x24, kReportSize = 0x74,
                       kReportCount = 0x94, kOutput = 0x90, kFeature = 0xB0;
constexpr std::uint32_t kDataVariable = 0x02, kConstant = 0x01;

void interface(Bytes& b, std::uint8_t number, std::uint8_t endpoints, std::uint8_t cls,
               std::uint8_t subclass, std::uint8_t protocol) {
  const std::uint8_t d[] = {
      USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, number, 0, endpoints, cls, subclass, protocol, 0};
  b.insert(b.end(), std::begin(d), std::end(d));
}

void endpoint(Bytes& b, std::uint8_t address, std::uint8_t attributes, unsigned max_packet,
              std::uint8_t interval) {
  const std::uint8_t d[] = {USB_DT_ENDPOINT_SIZE,
                            USB_DT_ENDPOINT,
                            address,
                            attributes,
                            static_cast<std::uint8_t>(max_packet),
                            static_cast<std::uint8_t>(max_packet >> 8),
                            interval};
  b.insert(b.end(), std::begin(d), std::end(d));
}

// The V2 header and the same descriptors for full and high speed (of count descriptors each);
// make(b, high) appends one speed's.
template <typename Make>
Bytes both_speeds(int count, Make make) {
  Bytes fs, hs;
  make(fs, false);
  make(hs, true);
  Bytes out;
  put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put32(out, 0);  // length, below
  put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  put32(out, static_cast<std::uint32_t>(count));
  put32(out, static_cast<std::uint32_t>(count));
  out.insert(out.end(), fs.begin(), fs.end());
  out.insert(out.end(), hs.begin(), hs.end());
  const auto length = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + 4, &length, 4);
  return out;
}

}  // namespace

Bytes report_descriptor(const HidInfo& info, std::size_t report_bytes, std::size_t feature_bytes) {
  Bytes b;
  item(b, kUsagePage, info.usage_page);
  item(b, kUsage, info.usage);
  item(b, kCollection, 0x01);  // application
  item(b, kLogicalMin, 0);
  // Two bytes, as a one-byte 0xFF would read as -1.
  b.insert(b.end(), {kLogicalMax | 2, 0xFF, 0x00});
  item(b, kReportSize, 8);
  if (report_bytes > 0) {
    // Each output value takes one byte but the first, which takes the rest of the report; with
    // none the report is padding, of no value the host could list.
    const std::size_t values = info.output_values.size();
    if (values == 0 || values > report_bytes) {
      item(b, kReportCount, static_cast<std::uint32_t>(report_bytes));
      item(b, kOutput, kConstant);
    } else {
      for (std::size_t i = 0; i < values; ++i) {
        const auto& [page, usage] = info.output_values[i];
        if (page != info.usage_page) item(b, kUsagePage, page);
        item(b, kUsage, usage);
        const std::size_t count = i == 0 ? report_bytes - (values - 1) : 1;
        item(b, kReportCount, static_cast<std::uint32_t>(count));
        item(b, kOutput, kDataVariable);
        if (page != info.usage_page) item(b, kUsagePage, info.usage_page);
      }
    }
  }
  if (feature_bytes > 0) {
    item(b, kUsage, info.usage);
    item(b, kReportCount, static_cast<std::uint32_t>(feature_bytes));
    item(b, kFeature, kDataVariable);
  }
  b.push_back(kEndCollection);
  return b;
}

Bytes hid_function_descriptors(std::size_t report_descriptor_bytes) {
  return both_speeds(3, [&](Bytes& b, bool high) {
    interface(b, 0, 1, USB_CLASS_HID, 0, 0);
    // The HID descriptor: HID 1.11, one report descriptor of that length.
    const std::uint8_t hid[] = {9,
                                0x21,
                                0x11,
                                0x01,
                                0,
                                1,
                                0x22,
                                static_cast<std::uint8_t>(report_descriptor_bytes),
                                static_cast<std::uint8_t>(report_descriptor_bytes >> 8)};
    b.insert(b.end(), std::begin(hid), std::end(hid));
    endpoint(b, USB_DIR_IN | 1, USB_ENDPOINT_XFER_INT, 64, high ? 4 : 1);
  });
}

Bytes acm_function_descriptors() {
  return both_speeds(5, [&](Bytes& b, bool high) {
    interface(b, 0, 3, USB_CLASS_COMM, 2, 1);  // abstract control model, AT commands
    const std::uint8_t otg[] = {3, USB_DT_OTG, 0};
    b.insert(b.end(), std::begin(otg), std::end(otg));
    endpoint(b, USB_DIR_IN | 1, USB_ENDPOINT_XFER_INT, 16, high ? 8 : 16);
    endpoint(b, USB_DIR_IN | 2, USB_ENDPOINT_XFER_BULK, high ? 512 : 64, 0);
    endpoint(b, USB_DIR_OUT | 3, USB_ENDPOINT_XFER_BULK, high ? 512 : 64, 0);
  });
}

Bytes no_strings() {
  Bytes b;
  put32(b, FUNCTIONFS_STRINGS_MAGIC);
  put32(b, 16);
  put32(b, 0);  // strings
  put32(b, 0);  // languages
  return b;
}

}  // namespace zobrin::sim::usb
