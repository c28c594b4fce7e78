// Report descriptors as devices send them, shared by the tests of the parser, the hidraw
// backend and the reboot requests.
#pragma once
#include <cstdint>
#include <vector>

namespace zobrin::test {

// The byte tables keep one item a line, with its meaning beside it.
// clang-format off

// A bootloader: vendor page 0xFF9C, the model's usage, one 8-bit output value of count bytes
// (a Zobrin 3.x block report is 1088 bytes after the report number) under output_usage.
inline std::vector<std::uint8_t> bootloader_descriptor(std::uint8_t model, std::uint16_t count,
                                                       std::uint8_t output_usage = 0x20) {
  return {
      0x06, 0x9C, 0xFF,                                     // Usage Page (0xFF9C)
      0x09, model,                                          // Usage (model)
      0xA1, 0x01,                                           // Collection (Application)
      0x0A, output_usage, 0x00,                             //   Usage (output_usage), 2 bytes
      0x15, 0x00,                                           //   Logical Minimum (0)
      0x26, 0xFF, 0x00,                                     //   Logical Maximum (255)
      0x75, 0x08,                                           //   Report Size (8)
      0x96, std::uint8_t(count & 0xFF), std::uint8_t(count >> 8),  // Report Count (count)
      0x91, 0x02,                                           //   Output (Data,Var,Abs)
      0xC0,                                                 // End Collection
  };
}

// A running board's reboot interface: vendor page 0xFFC9, a 4-byte feature report.
inline const std::vector<std::uint8_t> reboot_descriptor = {
    0x06, 0xC9, 0xFF,  // Usage Page (0xFFC9)
    0x09, 0x04,        // Usage (4)
    0xA1, 0x5C,        // Collection (vendor-defined)
    0x75, 0x08,        //   Report Size (8)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x85, 0x01,        //   Report ID (1)
    0x95, 0x04,        //   Report Count (4)
    0x09, 0x76,        //   Usage (0x76)
    0xB1, 0x02,        //   Feature (Data,Var,Abs)
    0xC0,              // End Collection
};

// The same interface with its page pushed and popped around another one before the collection:
// a parser that ignores Push/Pop takes it for page 0x0001.
inline const std::vector<std::uint8_t> reboot_push_pop_descriptor = {
    0x06, 0xC9, 0xFF,  // Usage Page (0xFFC9)
    0xA4,              // Push
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0xB4,              // Pop: page 0xFFC9 again
    0x09, 0x04,        // Usage (4)
    0xA1, 0x5C,        // Collection (vendor-defined)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x04,        //   Report Count (4)
    0x09, 0x76,        //   Usage (0x76)
    0xB1, 0x02,        //   Feature (Data,Var,Abs)
    0xC0,              // End Collection
};

// The boot keyboard: its LED output is five 1-bit buttons and three bits of padding.
inline const std::vector<std::uint8_t> keyboard_descriptor = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xA1, 0x01,  // Collection (Application)
    0x05, 0x07,  //   Usage Page (Key Codes)
    0x19, 0xE0,  //   Usage Minimum (224)
    0x29, 0xE7,  //   Usage Maximum (231)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x01,  //   Logical Maximum (1)
    0x75, 0x01,  //   Report Size (1)
    0x95, 0x08,  //   Report Count (8)
    0x81, 0x02,  //   Input (Data,Var,Abs): modifier keys
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x08,  //   Report Size (8)
    0x81, 0x01,  //   Input (Const): reserved byte
    0x95, 0x05,  //   Report Count (5)
    0x75, 0x01,  //   Report Size (1)
    0x05, 0x08,  //   Usage Page (LEDs)
    0x19, 0x01,  //   Usage Minimum (Num Lock)
    0x29, 0x05,  //   Usage Maximum (Kana)
    0x91, 0x02,  //   Output (Data,Var,Abs): LED report
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x03,  //   Report Size (3)
    0x91, 0x01,  //   Output (Const): LED report padding
    0x95, 0x06,  //   Report Count (6)
    0x75, 0x08,  //   Report Size (8)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x65,  //   Logical Maximum (101)
    0x05, 0x07,  //   Usage Page (Key Codes)
    0x19, 0x00,  //   Usage Minimum (0)
    0x29, 0x65,  //   Usage Maximum (101)
    0x81, 0x00,  //   Input (Data,Array): key codes
    0xC0,        // End Collection
};

// A vendor device with several output values: two 16-bit values under their own usages, one
// on the consumer page inside Push/Pop, an extended (4-byte) usage, an 8-bit array that
// selects usages (not a value), and a last value on the page that Pop brought back.
inline const std::vector<std::uint8_t> multi_output_descriptor = {
    0x06, 0x00, 0xFF,              // Usage Page (0xFF00)
    0x09, 0x01,                    // Usage (1)
    0xA1, 0x01,                    // Collection (Application)
    0x09, 0x10,                    //   Usage (0x10)
    0x09, 0x11,                    //   Usage (0x11)
    0x16, 0x00, 0x80,              //   Logical Minimum (-32768)
    0x26, 0xFF, 0x7F,              //   Logical Maximum (32767)
    0x75, 0x10,                    //   Report Size (16)
    0x95, 0x02,                    //   Report Count (2)
    0x91, 0x02,                    //   Output (Data,Var,Abs)
    0xA4,                          //   Push
    0x05, 0x0C,                    //   Usage Page (Consumer)
    0x09, 0xE9,                    //   Usage (Volume Up)
    0x75, 0x08,                    //   Report Size (8)
    0x95, 0x01,                    //   Report Count (1)
    0x91, 0x02,                    //   Output (Data,Var,Abs)
    0xB4,                          //   Pop: 16 bits, 2 fields, page 0xFF00
    0x0B, 0x03, 0x00, 0x09, 0x00,  //   Usage (Button 3), 4-byte extended usage
    0x91, 0x02,                    //   Output (Data,Var,Abs)
    0x19, 0x20,                    //   Usage Minimum (0x20)
    0x29, 0x2F,                    //   Usage Maximum (0x2F)
    0x91, 0x00,                    //   Output (Data,Array,Abs)
    0x09, 0x12,                    //   Usage (0x12)
    0x91, 0x02,                    //   Output (Data,Var,Abs)
    0xC0,                          // End Collection
};

// clang-format on

}  // namespace zobrin::test
