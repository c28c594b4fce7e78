/*
 * Small text attributes are read from a device tree and turned into numbers, identities and
 * ordered names. The layers build on each other: read_attribute and parse_hex carry the
 * hexadecimal readers, these carry read_usb_device, and usb_ancestor tries that on one directory
 * after another going up. Failures come back as false or an empty result, and the numeric and
 * identity readers write their output only once everything required has parsed. Failed opens are
 * also passed to note_descriptor_shortage.
 */
#include "sysfs_linux.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <limits>

#include "hid_host.h"

namespace zobrin::sysfs {

bool read_attribute(const fs::path& file, std::string& value) {
  std::ifstream in(file);
  if (!in) {
    note_descriptor_shortage(errno);
    return false;
  }
  value.clear();
  std::getline(in, value);
  // An empty file sets only the fail and end bits, so it counts as read, with an empty value.
  if (in.bad()) return false;
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return true;
}

bool parse_hex(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // Eight hexadecimal digits fill exactly 32 bits, so the sum below cannot overflow.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  // With max 0xFF, "1ff" gives 511 and fails here, leaving value as it was.
  if (v > max) return false;
  value = v;
  return true;
}

namespace {

template <typename Value>
bool read_hex_value(const fs::path& file, Value& value) {
  std::string text;
  std::uint32_t v = 0;
  // The limit is that of the target type, so the cast below loses nothing.
  if (!read_attribute(file, text) || !parse_hex(text, std::numeric_limits<Value>::max(), v))
    return false;
  value = static_cast<Value>(v);
  return true;
}

}  // namespace

bool read_hex16(const fs::path& file, std::uint16_t& value) { return read_hex_value(file, value); }

bool read_hex8(const fs::path& file, std::uint8_t& value) { return read_hex_value(file, value); }

bool uevent_value(const fs::path& dir, std::string_view key, std::string& value) {
  std::ifstream in(dir / "uevent");
  if (!in) note_descriptor_shortage(errno);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" must follow the key directly, so a longer key that merely starts with this one does
    // not match. The size test comes first to keep the index in range.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=') {
      value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

bool read_hid_id(const fs::path& hid_dir, HidId& id) {
  std::string text;
  if (!uevent_value(hid_dir, "HID_ID", text)) return false;
  const std::string_view s = text;
  const std::size_t c1 = s.find(':');
  // A missing first colon carries over into c2, so one test covers both. For
  // "0003:000016C0:00000486", c1 is 4 and c2 is 13, and the middle part is the 8 characters from
  // 5.
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  std::uint32_t bus = 0, vendor = 0, product = 0;
  if (!parse_hex(s.substr(0, c1), 0xFFFF, bus) ||
      !parse_hex(s.substr(c1 + 1, c2 - c1 - 1), 0xFFFF, vendor) ||
      !parse_hex(s.substr(c2 + 1), 0xFFFF, product))
    return false;
  id.bus = static_cast<std::uint16_t>(bus);
  id.vendor = static_cast<std::uint16_t>(vendor);
  id.product = static_cast<std::uint16_t>(product);
  return true;
}

bool read_usb_device(const fs::path& dir, UsbDevice& usb) {
  // Filled apart from usb, which stays untouched when either required id is unreadable. The
  // release and serial number are optional.
  UsbDevice u;
  if (!read_hex16(dir / "idVendor", u.vendor) || !read_hex16(dir / "idProduct", u.product))
    return false;
  u.has_release = read_hex16(dir / "bcdDevice", u.release);
  // The kernel makes the attribute only for a device that names a serial number string.
  if (!read_attribute(dir / "serial", u.serial)) u.serial.clear();
  u.dir = dir;
  usb = u;
  return true;
}

bool usb_ancestor(const fs::path& root, const fs::path& start, UsbDevice& usb) {
  // The parent of the file system's root is that root itself, which ends the climb.
  for (fs::path p = start; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    const fs::path rel = p.lexically_relative(root);
    // "." means the climb has reached root, and a leading ".." that p lies outside it.
    if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
    if (read_usb_device(p, usb)) return true;
  }
  return false;
}

fs::path resolve(const fs::path& link) {
  std::error_code ec;
  fs::path p = fs::canonical(link, ec);
  return ec ? fs::path() : p;
}

bool natural_less(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i2 = i, j2 = j;
      while (i2 < a.size() && digit(a[i2])) ++i2;
      while (j2 < b.size() && digit(b[j2])) ++j2;
      std::string na = a.substr(i, i2 - i), nb = b.substr(j, j2 - j);
      // Leading zeros carry no value. For a run of zeros alone the search gives npos, which min
      // turns into the full length, so "000" and "0" both become empty and equal.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare as text, so no conversion can overflow: "2" comes before "10" by length. Equal
      // numbers let the walk go on, so "tty01" and "tty1" are equivalent.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = i2;
      j = j2;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out: the one with less left comes first, "tty" before "tty1".
  return a.size() - i < b.size() - j;
}

std::vector<std::string> class_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error while opening or stepping ends the walk; names gathered before it are still sorted
  // and returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) note_descriptor_shortage(ec.value());
  std::sort(names.begin(), names.end(), natural_less);
  return names;
}

}  // namespace zobrin::sysfs
