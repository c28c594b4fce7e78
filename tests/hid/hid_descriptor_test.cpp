/*
 * Checks parse_hid_descriptor against hand-written byte arrays and descriptors taken from the
 * shared test headers. Three tests walk a table of cases: each case's bytes go to the parser, and
 * the result's status is compared first, then the capabilities or the error text. A fourth test
 * cuts one good descriptor at every length and expects no cut to pass. SCOPED_TRACE puts the
 * case's name into a failure message, since all the cases of a table share the same assertions.
 */
#include "hid_descriptor.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hid_descriptors.h"

namespace zobrin {
namespace {

using Values = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// Reduces the output values to (usage page, usage) pairs, which compare with == and so need no
// comparison on HidOutputValue. Order and duplicates are kept, so a table row must list its
// outputs in the order the parser reports them.
Values values_of(const HidCaps& caps) {
  Values v;
  for (const HidOutputValue& o : caps.output_values) v.emplace_back(o.usage_page, o.usage);
  return v;
}

struct GoodCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::uint16_t usage_page, usage;
  Values outputs;
};

TEST(HidDescriptor, TopLevelUsageAndOutputValues) {
  // In the extra-usages row, Report Count 2 (0x95, 0x02) meets usages 1, 2 and 3, and only 1 and 2
  // are reported. In the range row, 0x30 to 0x33 covers four fields yet gives the single value
  // 0x30. In the nested row, the Input takes usage 0x30 and the Feature 0x40, which leaves 0x48
  // for the Output; the long item there is 5 bytes: 0xFE, size 2, tag, two data bytes.
  const std::vector<GoodCase> cases = {
      {"Zobrin 3.2 bootloader",
       test::bootloader_descriptor(0x21, 1088),
       0xFF9C,
       0x21,
       {{0xFF9C, 0x20}}},
      {"Zobrin 2.0 bootloader",
       test::bootloader_descriptor(0x1B, 130, 0x2D),
       0xFF9C,
       0x1B,
       {{0xFF9C, 0x2D}}},
      {"keyboard: LED buttons and padding are no values",
       test::keyboard_descriptor,
       0x0001,
       0x0006,
       {}},
      {"several outputs, Push/Pop, extended usage, array",
       test::multi_output_descriptor,
       0xFF00,
       0x0001,
       {{0xFF00, 0x10}, {0xFF00, 0x11}, {0x000C, 0xE9}, {0x0009, 0x03}, {0xFF00, 0x12}}},
      {"more usages than fields: the extra usages claim nothing",
       {0x06, 0x9C, 0xFF, 0x09, 0x1D, 0xA1, 0x01, 0x09, 0x01, 0x09,
        0x02, 0x09, 0x03, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02, 0xC0},
       0xFF9C,
       0x1D,
       {{0xFF9C, 0x01}, {0xFF9C, 0x02}}},
      {"a usage range is one value, reported by its low end",
       {0x06, 0x9C, 0xFF, 0x09, 0x1E, 0xA1, 0x01, 0x19, 0x30, 0x29, 0x33, 0x75, 0x08, 0x95, 0x04,
        0x91, 0x02, 0xC0},
       0xFF9C,
       0x1E,
       {{0xFF9C, 0x30}}},
      {"outputs of a second top-level collection belong to another interface",
       {0x06, 0x9C, 0xFF, 0x09, 0x1F, 0xA1, 0x01, 0x09, 0x05, 0x75, 0x08, 0x95, 0x01,
        0x91, 0x02, 0xC0, 0x09, 0x22, 0xA1, 0x01, 0x09, 0x06, 0x91, 0x02, 0xC0},
       0xFF9C,
       0x1F,
       {{0xFF9C, 0x05}}},
      {"nested collection, long item skipped, input and feature ignored",
       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xFE,
        0x02, 0x10, 0xAA, 0xBB, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81,
        0x06, 0x09, 0x40, 0xB1, 0x02, 0x09, 0x48, 0x91, 0x02, 0xC0, 0xC0},
       0x0001,
       0x0002,
       {{0x0001, 0x48}}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HidDescriptorResult r = parse_hid_descriptor(c.bytes.data(), c.bytes.size());
    // ASSERT ends the whole test here, so later rows do not run; the parser's reason is printed to
    // show why a good descriptor was refused.
    ASSERT_EQ(r.status, HidDescriptorStatus::ok) << r.error;
    EXPECT_EQ(r.caps.usage_page, c.usage_page);
    EXPECT_EQ(r.caps.usage, c.usage);
    EXPECT_EQ(values_of(r.caps), c.outputs);
  }
}

// The top-level usage page is what tells a running board's reboot interface (0xFFC9) from the
// rest. The two regression cases fooled a parser that ignored Push/Pop and took the page of the
// last Usage: it saw page 0x0001 in both, and so missed the board.
TEST(HidDescriptor, TopLevelUsagePage) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HidDescriptorStatus status;
    std::uint16_t page, usage;
  };
  // Multi-byte data is little-endian: 0x0B, 0x01, 0x00, 0xC9, 0xFF is the usage 0xFFC90001, whose
  // upper half replaces the current page 0x0001 with 0xFFC9. In the row with two usages, 0x04 on
  // page 0xFFC9 comes before 0x00010001 and wins. The long-item row has no Usage at all, so its
  // usage is expected to be 0.
  const std::vector<Case> cases = {
      {"reboot interface", test::reboot_descriptor, HidDescriptorStatus::ok, 0xFFC9, 0x04},
      {"bootloader", test::bootloader_descriptor(0x24, 1088), HidDescriptorStatus::ok, 0xFF9C,
       0x24},
      {"regression: page pushed and popped around another page", test::reboot_push_pop_descriptor,
       HidDescriptorStatus::ok, 0xFFC9, 0x04},
      {"regression: two usages on different pages, the first names the collection",
       {0x06, 0xC9, 0xFF, 0x09, 0x04, 0x0B, 0x01, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0},
       HidDescriptorStatus::ok,
       0xFFC9,
       0x04},
      {"one-byte page",
       {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0},
       HidDescriptorStatus::ok,
       0x0001,
       0x06},
      {"four-byte usage names its page",
       {0x05, 0x01, 0x0B, 0x01, 0x00, 0xC9, 0xFF, 0xA1, 0x01, 0xC0},
       HidDescriptorStatus::ok,
       0xFFC9,
       0x01},
      {"long item skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0xC9, 0xFF, 0xA1, 0x01, 0xC0},
       HidDescriptorStatus::ok,
       0xFFC9,
       0x00},
      {"no collection", {0x06, 0xC9, 0xFF, 0x09, 0x01}, HidDescriptorStatus::no_collection, 0, 0},
      {"cut inside an item", {0x06, 0xC9}, HidDescriptorStatus::malformed, 0, 0},
      {"cut long item", {0xFE, 0x10, 0x10, 0x00}, HidDescriptorStatus::malformed, 0, 0},
      {"empty", {}, HidDescriptorStatus::no_collection, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HidDescriptorResult r = parse_hid_descriptor(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(r.status, c.status) << r.error;
    // The page and usage of a refused row are placeholders and are not compared.
    if (c.status != HidDescriptorStatus::ok) continue;
    EXPECT_EQ(r.caps.usage_page, c.page);
    EXPECT_EQ(r.caps.usage, c.usage);
  }
}

struct BadCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  HidDescriptorStatus status;
  // Compared whole, so a change to the parser's wording or to a byte position must be made here
  // too.
  const char* error;  // the reason that reaches the log
};

TEST(HidDescriptor, BadDescriptorsAreRefusedWithAReason) {
  std::vector<std::uint8_t> truncated = test::bootloader_descriptor(0x21, 1088);
  truncated.resize(19);  // cuts the 2-byte Report Count after its first data byte
  // A position names the first byte of the offending item, not the place where the data ran out.
  // In the second row the 0x0B at byte 3 needs data up to byte 7, but the array ends at byte 5,
  // and the error says 3. An unclosed collection shows only at the end, so its message has no
  // position.
  const std::vector<BadCase> cases = {
      {"item cut short", truncated, HidDescriptorStatus::malformed,
       "item runs past the end at byte 17"},
      {"4-byte item with two bytes left",
       {0x06, 0x9C, 0xFF, 0x0B, 0x01, 0x00},
       HidDescriptorStatus::malformed,
       "item runs past the end at byte 3"},
      {"long item past the end",
       {0xFE, 0x05, 0x10, 0x01},
       HidDescriptorStatus::malformed,
       "long item runs past the end at byte 0"},
      {"End Collection first",
       {0xC0, 0x06, 0x9C, 0xFF},
       HidDescriptorStatus::malformed,
       "End Collection without a collection at byte 0"},
      {"collection never closed",
       {0x06, 0x9C, 0xFF, 0x09, 0x21, 0xA1, 0x01, 0x91, 0x02},
       HidDescriptorStatus::malformed,
       "collection not closed at the end"},
      {"Pop without Push",
       {0x05, 0x01, 0xB4},
       HidDescriptorStatus::malformed,
       "Pop without Push at byte 2"},
      {"no collection at all",
       {0x06, 0x9C, 0xFF, 0x09, 0x21, 0x75, 0x08, 0x95, 0x01, 0x91, 0x02},
       HidDescriptorStatus::no_collection,
       "no top-level collection"},
      {"empty", {}, HidDescriptorStatus::no_collection, "no top-level collection"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HidDescriptorResult r = parse_hid_descriptor(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
    // Holds for the row without a collection as well, although it contains a complete Output item
    // (0x91, 0x02).
    EXPECT_TRUE(r.caps.output_values.empty());
  }
}

// Every prefix of a real descriptor must be handled without reading past its end (the
// sanitizer build catches any stray read).
TEST(HidDescriptor, EveryPrefixOfARealDescriptorIsSafe) {
  const std::vector<std::uint8_t>& full = test::multi_output_descriptor;
  // The full length is left out because it parses as ok. The test relies on the descriptor's last
  // byte being needed to close the top-level collection; with items added after that, a prefix
  // could pass.
  for (std::size_t n = 0; n < full.size(); ++n) {
    // A fresh vector per length puts the end of the allocation at the end of the prefix; a pointer
    // into the full array would leave the following bytes readable and hide an overrun.
    std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const HidDescriptorResult r = parse_hid_descriptor(prefix.data(), prefix.size());
    EXPECT_NE(r.status, HidDescriptorStatus::ok) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace zobrin
