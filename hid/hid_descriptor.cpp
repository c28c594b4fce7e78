/*
 * Walks a HID report descriptor item by item and collects the first top-level collection's usage
 * and its output value fields. Global items update state that persists until changed or popped,
 * while local items gather usages that the next main item consumes and clears. Main items track
 * collection depth and turn the gathered state into capabilities. The result starts as malformed,
 * so an early return needs only an error text; the status changes only once the whole descriptor
 * has been walked.
 */
#include "hid_descriptor.h"

#include <vector>

namespace zobrin {
namespace {

// Item types and tags of the short item prefix byte (bTag << 4 | bType << 2 | bSize).
enum ItemType : std::uint8_t { TYPE_MAIN = 0, TYPE_GLOBAL = 1, TYPE_LOCAL = 2, TYPE_RESERVED = 3 };
enum MainTag : std::uint8_t {
  MAIN_INPUT = 0x8,
  MAIN_OUTPUT = 0x9,
  MAIN_COLLECTION = 0xA,
  MAIN_FEATURE = 0xB,
  MAIN_END_COLLECTION = 0xC,
};
enum GlobalTag : std::uint8_t {
  GLOBAL_USAGE_PAGE = 0x0,
  GLOBAL_REPORT_SIZE = 0x7,
  GLOBAL_REPORT_COUNT = 0x9,
  GLOBAL_PUSH = 0xA,
  GLOBAL_POP = 0xB,
};
enum LocalTag : std::uint8_t {
  LOCAL_USAGE = 0x0,
  LOCAL_USAGE_MINIMUM = 0x1,
  LOCAL_USAGE_MAXIMUM = 0x2
};

constexpr std::uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr std::uint32_t MAIN_CONSTANT = 1u << 0;
constexpr std::uint32_t MAIN_VARIABLE = 1u << 1;

// The part of the global state the parser uses; Push and Pop save and restore it as a unit, so a
// new field here is covered by both.
struct Globals {
  std::uint16_t usage_page = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
};

// A usage or usage range of the local state. A 4-byte usage carries its own page; shorter
// ones take the usage page in force when the main item is met.
struct LocalUsage {
  bool has_page = false;
  std::uint16_t page = 0;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
};

struct Locals {
  std::vector<LocalUsage> usages;
  bool have_min = false;
  LocalUsage pending_min;

  void clear() {
    usages.clear();
    have_min = false;
  }
};

// Splits a usage value: with four bytes, 0xFF000001 gives page 0xFF00 and usage 1; shorter values
// leave has_page false. min and max start equal, so a single usage is a range of one.
LocalUsage usage_from(std::uint32_t value, std::size_t size) {
  LocalUsage u;
  if (size == 4) {
    u.has_page = true;
    u.page = static_cast<std::uint16_t>(value >> 16);
  }
  u.min = u.max = static_cast<std::uint16_t>(value & 0xFFFF);
  return u;
}

std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

}  // namespace

HidDescriptorResult parse_hid_descriptor(const std::uint8_t* data, std::size_t length) {
  HidDescriptorResult result;
  if (data == nullptr && length != 0) {
    result.error = "no descriptor data";
    return result;
  }
  Globals globals;
  std::vector<Globals> global_stack;
  Locals locals;
  int depth = 0;
  int top_level_seen = 0;  // top-level collections opened so far

  std::size_t pos = 0;
  while (pos < length) {
    const std::size_t item_at = pos;
    const std::uint8_t prefix = data[pos];
    if (prefix == LONG_ITEM_PREFIX) {
      // Long items carry nothing this parser needs; skip them whole.
      if (length - pos < 3) {
        result.error = "long item header cut short" + at(item_at);
        return result;
      }
      const std::size_t size = data[pos + 1];
      // At least three bytes are known to remain here, so the subtraction cannot wrap below zero.
      if (size > length - pos - 3) {
        result.error = "long item runs past the end" + at(item_at);
        return result;
      }
      pos += 3 + size;
      continue;
    }
    std::size_t size = prefix & 0x3;
    // The two size bits stand for 0, 1, 2 or 4 data bytes, so code 3 means four.
    if (size == 3) size = 4;
    if (size > length - pos - 1) {
      result.error = "item runs past the end" + at(item_at);
      return result;
    }
    std::uint32_t value = 0;
    // Data is little-endian: bytes 00 FF give 0xFF00. With no data bytes the value stays 0.
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{data[pos + 1 + i]} << (8 * i);
    pos += 1 + size;
    const auto type = static_cast<std::uint8_t>((prefix >> 2) & 0x3);
    const auto tag = static_cast<std::uint8_t>(prefix >> 4);

    switch (type) {
      case TYPE_MAIN: {
        // Resolved at the main item, not when the usage is read, so a Usage Page that follows a
        // short usage still applies to it.
        const auto page_of = [&](const LocalUsage& u) {
          return u.has_page ? u.page : globals.usage_page;
        };
        if (tag == MAIN_COLLECTION) {
          if (depth == 0) {
            ++top_level_seen;
            if (top_level_seen == 1) {
              result.caps.usage_page = globals.usage_page;
              result.caps.usage = 0;
              if (!locals.usages.empty()) {
                result.caps.usage_page = page_of(locals.usages.front());
                result.caps.usage = locals.usages.front().min;
              }
            }
          }
          ++depth;
        } else if (tag == MAIN_END_COLLECTION) {
          if (depth == 0) {
            result.error = "End Collection without a collection" + at(item_at);
            return result;
          }
          --depth;
        } else if (tag == MAIN_OUTPUT) {
          // depth is 0 between collections, and the count moves past 1 as soon as a second
          // top-level collection opens, so both tests are needed.
          const bool in_first_top_level = depth > 0 && top_level_seen == 1;
          // Flags 0x02 with a report size of 8 pass; 0x03 is constant padding and 0x00 an array.
          const bool is_value =
              !(value & MAIN_CONSTANT) && (value & MAIN_VARIABLE) && globals.report_size > 1;
          if (in_first_top_level && is_value && globals.report_count > 0) {
            if (locals.usages.empty()) {
              result.caps.output_values.push_back({globals.usage_page, 0});
            } else {
              // Each usage claims one field and each range as many as it spans, until the
              // item's fields run out.
              std::uint64_t fields_left = globals.report_count;
              for (const LocalUsage& u : locals.usages) {
                if (fields_left == 0) break;
                result.caps.output_values.push_back({page_of(u), u.min});
                // With 8 fields, a single usage leaves 7, a range of 1 to 4 leaves 3, and another
                // range of four takes the rest, so later usages are dropped. A maximum below the
                // minimum counts as one field.
                const std::uint64_t span = u.max >= u.min ? std::uint64_t{u.max} - u.min + 1 : 1;
                fields_left = span >= fields_left ? 0 : fields_left - span;
              }
            }
          }
        } else if (tag != MAIN_INPUT && tag != MAIN_FEATURE) {
          result.error = "unknown main item" + at(item_at);
          return result;
        }
        // Runs after Input and Feature items too, so their usages never leak into a later Output
        // or collection.
        locals.clear();
        break;
      }
      case TYPE_GLOBAL:
        switch (tag) {
          case GLOBAL_USAGE_PAGE:
            globals.usage_page = static_cast<std::uint16_t>(value);
            break;
          case GLOBAL_REPORT_SIZE:
            globals.report_size = value;
            break;
          case GLOBAL_REPORT_COUNT:
            globals.report_count = value;
            break;
          case GLOBAL_PUSH:
            global_stack.push_back(globals);
            break;
          case GLOBAL_POP:
            if (global_stack.empty()) {
              result.error = "Pop without Push" + at(item_at);
              return result;
            }
            globals = global_stack.back();
            global_stack.pop_back();
            break;
          default:
            break;  // logical and physical extents, units, report ID: not needed here
        }
        break;
      case TYPE_LOCAL:
        switch (tag) {
          case LOCAL_USAGE:
            locals.usages.push_back(usage_from(value, size));
            break;
          case LOCAL_USAGE_MINIMUM:
            locals.pending_min = usage_from(value, size);
            locals.have_min = true;
            break;
          case LOCAL_USAGE_MAXIMUM:
            // A maximum with no waiting minimum adds nothing; otherwise the range keeps the
            // minimum's page.
            if (locals.have_min) {
              LocalUsage range = locals.pending_min;
              range.max = static_cast<std::uint16_t>(value & 0xFFFF);
              locals.usages.push_back(range);
              locals.have_min = false;
            }
            break;
          default:
            break;  // designators, strings, delimiters
        }
        break;
      default:
        result.error = "reserved item type" + at(item_at);
        return result;
    }
  }
  if (depth != 0) {
    result.error = "collection not closed at the end";
    return result;
  }
  // Also reached by an empty descriptor, since the loop never runs.
  if (top_level_seen == 0) {
    result.status = HidDescriptorStatus::no_collection;
    result.error = "no top-level collection";
    result.caps = HidCaps{};
    return result;
  }
  result.status = HidDescriptorStatus::ok;
  return result;
}

}  // namespace zobrin
