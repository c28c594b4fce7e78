/*
 * Turns ListedBoard records into text, either as a table for people or as a JSON array for
 * programs. Both printers take the version from version_text, which yields an empty string for an
 * unknown one. They differ in how they show a gap: the table puts "-", while the JSON goes through
 * json_or_null and puts null. Text fields of the JSON pass through json_string, which relies on
 * utf8_length to let only well-formed UTF-8 through.
 */
#include "board_list.h"

#include "console_text.h"
#include "reboot_requests.h"
#include "string_printf.h"
#include "usb_ids.h"

namespace zobrin::cli {
namespace {

std::string version_text(int version) {
  // Versions are held in hundredths, so 105 gives "1.05"; a negative one is unknown and gives the
  // empty string.
  return version >= 0 ? format_text("%.02f", version / 100.0) : "";
}

std::string state_text(const ListedBoard& b) {
  // Running boards are settled first, as in_use plays no part in their text. The port is named
  // only where it differs from the id, which already has its own column.
  if (b.state == ListedBoard::State::running) {
    std::string state = b.interface == "serial" ? (b.port.empty() || b.port == b.id
                                                       ? "running (serial port)"
                                                       : "running (serial port " + b.port + ")")
                                                : "running (HID interface)";
    return b.no_permission ? state + ", no permission" : state;
  }
  if (b.state == ListedBoard::State::not_bootloader) return "not a bootloader";
  if (b.state == ListedBoard::State::not_opened) return "not opened, too many open files";
  // in_use goes before no_permission, so a bootloader with both flags set shows as in use.
  if (b.in_use) return "bootloader, in use";
  if (b.no_permission) return "bootloader, no permission";
  return "bootloader";
}

// The length of the UTF-8 sequence that starts s[i], or 0 when none does.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A continuation
  // byte such as 0x80 matches no pattern and gives 0.
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // Must come before the reads below: it keeps byte(i + k) inside the string when a sequence is
  // cut off at its end.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
  if (n == 2 && c < 0xC2) return 0;
  // E0 9F would be an overlong form, and ED A0 80 would be the surrogate U+D800.
  if (n == 3 && ((c == 0xE0 && byte(i + 1) < 0xA0) || (c == 0xED && byte(i + 1) >= 0xA0))) return 0;
  // F4 90 80 80 would be U+110000, the first value past the range.
  if (n == 4 &&
      ((c == 0xF0 && byte(i + 1) < 0x90) || c > 0xF4 || (c == 0xF4 && byte(i + 1) >= 0x90)))
    return 0;
  return n;
}

std::string json_or_null(const std::string& s) { return s.empty() ? "null" : json_string(s); }

std::string model_text(const ListedBoard& b) {
  if (!b.model.empty()) return b.model;
  // A running board's model is unknown, so the interface kind stands in for it, in parentheses;
  // without a product id there is only "-".
  if (b.state == ListedBoard::State::running && b.product != 0)
    return "- (" + running_kind(b) + ")";
  return "-";
}

}  // namespace

std::string running_kind(const ListedBoard& b) {
  const char* kind = b.interface == "serial"             ? "serial port"
                     : b.product == kRebootDiskProductId ? "HID, USB disk"
                                                         : "HID";
  return format_text("%s, %04x:%04x", kind, kZobrinVendorId, b.product);
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  // The loop header does not advance i: the bad-byte branch steps by one, the rest by the whole
  // sequence.
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      // Only one byte is replaced at a time, so a valid character right after a bad byte is kept.
      // The cut-off pair E2 82 gives two replacements.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += format_text("\\u%04x", c);
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

void print_board_table(std::FILE* out, const std::vector<ListedBoard>& boards) {
  print_text(out, "%-24s %-16s %-30s %-10s %s\n", "ID", "SERIAL", "MODEL", "BOOTLOADER", "STATE");
  for (const ListedBoard& b : boards) {
    const std::string version = version_text(b.version);
    print_text(out, "%-24s %-16s %-30s %-10s %s\n", b.id.c_str(),
               b.serial_number.empty() ? "-" : b.serial_number.c_str(), model_text(b).c_str(),
               version.empty() ? "-" : version.c_str(), state_text(b).c_str());
  }
}

void print_board_json(std::FILE* out, const std::vector<ListedBoard>& boards) {
  if (boards.empty()) {
    write_text(out, "[]\n");
    return;
  }
  write_text(out, "[\n");
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const ListedBoard& b = boards[i];
    const char* state = b.state == ListedBoard::State::running          ? "running"
                        : b.state == ListedBoard::State::not_bootloader ? "not a bootloader"
                        : b.state == ListedBoard::State::not_opened     ? "not opened"
                                                                        : "bootloader";
    // The strings made in the argument list live until the whole call ends, so their c_str()
    // pointers hold while print_text runs. state goes in without json_string because it is one of
    // four fixed literals with nothing to escape.
    print_text(out,
               "{\"id\": %s, \"state\": \"%s\", \"model\": %s, \"bootloader_version\": %s, "
               "\"in_use\": %s, \"no_permission\": %s, \"interface\": %s, \"port\": %s, "
               "\"serial_number\": %s, \"product_id\": %s}%s\n",
               json_string(b.id).c_str(), state, json_or_null(b.model).c_str(),
               json_or_null(version_text(b.version)).c_str(), b.in_use ? "true" : "false",
               b.no_permission ? "true" : "false", json_or_null(b.interface).c_str(),
               json_or_null(b.port).c_str(), json_or_null(b.serial_number).c_str(),
               b.product != 0 ? format_text("\"0x%04x\"", b.product).c_str() : "null",
               i + 1 < boards.size() ? "," : "");
  }
  write_text(out, "]\n");
}

}  // namespace zobrin::cli
