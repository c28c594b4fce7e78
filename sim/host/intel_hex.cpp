#include "intel_hex.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace zobrin::sim {
namespace {

// The loader's image ends here: a record reaching past it fails the file.
constexpr std::uint64_t kImageEnd = 0x100000;
// A line is read as a C library line read into a buffer of 1024 would give it.
constexpr std::size_t kLineMax = 1023;

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of two hex digits at line[at], or -1.
int byte_at(std::string_view line, std::size_t at) {
  const int hi = nibble(line[at]), lo = nibble(line[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

}  // namespace

// What the loader programs is decided by its reader, so this one keeps to the same rules: a
// record ends where its checksum does (whatever follows on the line is not looked at), data
// lies at base + address with no wrap at 64 KiB, an address record that fails its checksum or
// has the wrong length is passed over, other record types are ignored, nothing after the
// end-of-file record is read, and a file without that record is refused.
std::string read_hex_file(const std::string& path, HexData& out) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  // The stream keeps the system's reason to itself; errno still holds it right after the open.
  if (!in) return "cannot open " + path + ": " + (errno ? std::strerror(errno) : "unknown reason");
  out.clear();
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return "cannot read " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
  return read_hex_text(raw, path, out);
}

std::string read_hex_text(std::string_view raw, const std::string& path, HexData& out) {
  out.clear();
  if (raw.empty()) return path + ": empty file";
  // Read as text: CR LF is one line end.
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n') text.push_back(raw[i]);
  }

  std::uint32_t base = 0;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t take = std::min(kLineMax, text.size() - pos);
    const std::size_t nl = text.find('\n', pos);
    if (nl != std::string::npos && nl - pos < take) take = nl - pos + 1;
    std::string_view line(text.data() + pos, take);
    pos += take;
    ++number;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (line[0] == '\0') continue;
    line = line.substr(0, line.find('\0'));  // the line as the C string it was read into
    if (line[0] == '\n') return where + "blank line";
    if (line[0] != ':') return where + "not an Intel HEX record";
    // The line end counts towards a record's 11 + 2 per byte characters.
    if (line.size() < 11) return where + "too short for a record";
    const int count = byte_at(line, 1);
    if (count < 0) return where + "bad hex digit";
    if (line.size() < 11 + 2 * static_cast<std::size_t>(count))
      return where + "shorter than its byte count says";
    const int address_hi = byte_at(line, 3), address_lo = byte_at(line, 5);
    const int type = byte_at(line, 7);
    if (address_hi < 0 || address_lo < 0 || type < 0) return where + "bad hex digit";
    const std::uint32_t offset = static_cast<std::uint32_t>(address_hi << 8 | address_lo);
    if (std::uint64_t{base} + offset + static_cast<std::uint64_t>(count) > kImageEnd)
      return where + "reaches past 1 MiB";
    int sum = count + address_hi + address_lo + type;
    switch (type) {
      case 0x00: {
        std::vector<std::uint8_t> data;
        for (int i = 0; i <= count; ++i) {  // the data, then the checksum
          const int b = byte_at(line, 9 + 2 * static_cast<std::size_t>(i));
          if (b < 0) return where + "bad hex digit";
          sum += b;
          if (i < count) data.push_back(static_cast<std::uint8_t>(b));
        }
        if (sum % 256 != 0) return where + "checksum mismatch";
        for (std::size_t i = 0; i < data.size(); ++i) out[base + offset + i] = data[i];
        break;
      }
      case 0x01:
        return "";
      case 0x02:
      case 0x04: {
        if (count != 2) break;
        const int hi = byte_at(line, 9), lo = byte_at(line, 11), check = byte_at(line, 13);
        if (hi < 0 || lo < 0 || check < 0 || (sum + hi + lo + check) % 256 != 0) break;
        const std::uint32_t value = static_cast<std::uint32_t>(hi << 8 | lo);
        base = type == 0x02 ? value << 4 : value << 16;
        break;
      }
      default:
        break;  // start addresses and anything else: nothing to store
    }
  }
  return path + ": no end-of-file record after line " + std::to_string(number);
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> hex_runs(const HexData& data) {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
  for (auto [address, byte] : data) {
    // Bytes at 0x10, 0x11 and 0x20 give two runs: 0x10 + 2 is 0x12, not 0x20.
    if (runs.empty() || runs.back().first + runs.back().second.size() != address) {
      runs.push_back({address, {}});
    }
    runs.back().second.push_back(byte);
  }
  return runs;
}

}  // namespace zobrin::sim
