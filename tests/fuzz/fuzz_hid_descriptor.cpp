// parse_hid_descriptor on arbitrary bytes: it never reads outside them, gives the same answer
// twice, and what it reports could have come from the bytes it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap, so that a read one past the end is caught even for empty input.
  std::vector<std::uint8_t> bytes(data, data + size);
  const zobrin::HidDescriptorResult r = zobrin::parse_hid_descriptor(bytes.data(), bytes.size());
  const zobrin::HidDescriptorResult again =
      zobrin::parse_hid_descriptor(bytes.data(), bytes.size());
  if (r.status != again.status || r.error != again.error || r.caps.usage != again.caps.usage ||
      r.caps.usage_page != again.caps.usage_page ||
      r.caps.output_values.size() != again.caps.output_values.size())
    std::abort();

  switch (r.status) {
    case zobrin::HidDescriptorStatus::ok:
      // A collection item and its end take two bytes at least, each listed usage one more.
      if (size < 2 || !r.error.empty()) std::abort();
      if (r.caps.output_values.size() > size) std::abort();
      break;
    case zobrin::HidDescriptorStatus::no_collection:
      if (r.caps.usage_page != 0 || r.caps.usage != 0 || !r.caps.output_values.empty())
        std::abort();
      [[fallthrough]];
    case zobrin::HidDescriptorStatus::malformed:
      if (r.error.empty()) std::abort();
      break;
    default:
      std::abort();
  }
  // A position in an error message names a byte of the descriptor.
  if (const char* at = std::strstr(r.error.c_str(), " at byte ")) {
    if (std::strtoull(at + 9, nullptr, 10) >= size) std::abort();
  }
  return 0;
}
