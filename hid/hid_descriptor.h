// HID report descriptor parser: the top-level collection's usage and the output value
// capabilities, as the host's HID class driver reports them to applications.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "hid_host.h"

namespace zobrin {

enum class HidDescriptorStatus {
  ok,
  malformed,      // an item runs past the end, or collections do not nest
  no_collection,  // well formed, but no top-level collection
};

struct HidDescriptorResult {
  HidDescriptorStatus status = HidDescriptorStatus::malformed;
  HidCaps caps;       // filled when status is ok
  std::string error;  // what was wrong and at which byte, when status is not ok
};

// Parses a report descriptor. caps.usage_page/usage are those of the first top-level
// collection; caps.output_values lists, in descriptor order, one entry per usage (or usage
// range) of each Output main item inside that collection that is a value: Data, Variable and
// wider than one bit. Constant items are padding, one-bit variables are buttons and arrays
// are usage selectors, so none of those count. Never reads outside [data, data + length).
HidDescriptorResult parse_hid_descriptor(const std::uint8_t* data, std::size_t length);

}  // namespace zobrin
