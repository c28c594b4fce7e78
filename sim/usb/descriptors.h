// The descriptors a board's USB functions show the host: its HID report descriptors, and the
// FunctionFS descriptor and string blobs of its HID and serial interfaces.
#pragma once
#include <cstdint>
#include <vector>

#include "sim_host.h"

namespace zobrin::sim::usb {

using Bytes = std::vector<std::uint8_t>;

// The report descriptor that gives the host what info claims: the top-level usage page and
// usage, and for a bootloader one output report of report_bytes (the report number not
// counted) whose value items carry info's output value usages; for a running program's
// interface a feature report of feature_bytes.
Bytes report_descriptor(const HidInfo& info, std::size_t report_bytes, std::size_t feature_bytes);

// A HID interface with an interrupt IN endpoint and no OUT endpoint (output reports come as
// SET_REPORT requests on ep0), for full and high speed, as FunctionFS takes it on ep0.
Bytes hid_function_descriptors(std::size_t report_descriptor_bytes);

// One CDC ACM interface (interrupt IN, bulk IN and OUT): FunctionFS refuses CDC functional
// descriptors, and an OTG descriptor in their place gives the host's ACM driver the extra
// bytes it looks for before it takes the interface as a single-interface port.
Bytes acm_function_descriptors();

// No strings.
Bytes no_strings();

}  // namespace zobrin::sim::usb
