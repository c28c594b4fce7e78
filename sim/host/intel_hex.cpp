/*
 * Parses Intel HEX text into an address-sorted byte map, and groups such a map into contiguous
 * blocks. Each record has its digits, checksum and length checked before its type is acted on. An
 * extended address record sets a base that applies to the data records after it, so line order
 * matters. Errors come back as text naming the path, and the line where a record is at fault.
 */
#include "intel_hex.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zobrin::sim {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string read_hex_file(const std::string& path, HexData& out) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  // The stream keeps the system's reason to itself; errno still holds it right after the open.
  if (!in) return "cannot open " + path + ": " + (errno ? std::strerror(errno) : "unknown reason");
  // Cleared only once the open succeeded; a later error leaves the bytes stored so far in out.
  out.clear();
  std::string line;
  std::uint32_t base = 0;
  int number = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    if (ended) return where + "data after the end record";
    // The shortest record is the colon plus five bytes, 11 characters; whole digit pairs after the
    // colon make the length odd.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
      return where + "not an Intel HEX record";
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      int hi = nibble(line[i]), lo = nibble(line[i + 1]);
      if (hi < 0 || lo < 0) return where + "bad hex digit";
      rec.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
    // The sum includes the checksum byte, so a good record totals 0 modulo 256: 00 00 00 01 FF
    // adds up to 0x100.
    if (sum != 0) return where + "checksum mismatch";
    const std::size_t count = rec[0];
    if (rec.size() != count + 5) return where + "length does not match the byte count";
    const std::uint32_t offset = rec[1] << 8 | rec[2];
    const std::uint8_t type = rec[3];
    const std::uint8_t* data = rec.data() + 4;
    switch (type) {
      case 0x00:
        // The offset wraps within 64 KiB without carrying into base; a repeated address keeps the
        // last byte.
        for (std::size_t i = 0; i < count; ++i) out[base + ((offset + i) & 0xFFFF)] = data[i];
        break;
      case 0x01:
        ended = true;
        break;
      case 0x02:
        if (count != 2) return where + "bad extended segment address record";
        // Segment 0x1000 gives base 0x10000.
        base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4;
        break;
      case 0x04:
        if (count != 2) return where + "bad extended linear address record";
        // Upper half 0x0800 gives base 0x08000000.
        base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16;
        break;
      case 0x03:
      case 0x05:
        break;  // start addresses: nothing to store
      default:
        return where + "unknown record type " + std::to_string(type);
    }
  }
  // getline also ends the loop on a read error, which must not pass for end of file.
  if (in.bad())
    return "cannot read " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
  return "";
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
