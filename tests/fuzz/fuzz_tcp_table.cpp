// The peer-owner check's reader of the kernel's TCP tables (/proc/net/tcp, /proc/net/tcp6) and
// of /proc/<pid>/status, on any text, against a plain reading of the format: for each
// connection a line names, the owner found is that of the first line naming it, and only a
// whole decimal uid is ever one.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "peer_owner.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return fields;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    fields.push_back(line.substr(start, i - start));
  }
}

std::optional<std::uint32_t> number(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// ADDRESS:PORT, the address 8 or 32 hexadecimal digits, each group of 8 a 32-bit word of
// network-order bytes as this little-endian host reads it; IPv4 held IPv4-mapped.
std::optional<zobrin::TcpEndpoint> endpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const std::optional<std::uint32_t> port = number(text.substr(colon + 1), 16);
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  zobrin::TcpEndpoint e;
  const std::size_t words = address.size() / 8, first = 16 - 4 * words;
  for (std::size_t w = 0; w < words; ++w) {
    const std::optional<std::uint32_t> word = number(address.substr(8 * w, 8), 16);
    if (!word) return std::nullopt;
    for (std::size_t b = 0; b < 4; ++b)
      e.address[first + 4 * w + b] = static_cast<std::uint8_t>(*word >> (8 * b));
  }
  if (words == 1) e.address[10] = e.address[11] = 0xFF;
  e.port = static_cast<std::uint16_t>(*port);
  return e;
}

struct Row {
  zobrin::TcpEndpoint local, remote;
  std::string_view uid;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = lines_of(text);
  std::vector<Row> rows;
  for (std::string_view line : lines) {
    const std::vector<std::string_view> f = fields_of(line);
    if (f.size() < 8) continue;
    const auto local = endpoint(f[1]), remote = endpoint(f[2]);
    if (local && remote) rows.push_back({*local, *remote, f[7]});
  }
  // Each connection named, and one named nowhere.
  std::vector<std::pair<zobrin::TcpEndpoint, zobrin::TcpEndpoint>> asked;
  for (std::size_t i = 0; i < rows.size() && i < 16; ++i)
    asked.push_back({rows[i].local, rows[i].remote});
  zobrin::TcpEndpoint nowhere;
  nowhere.address.fill(0xEE);
  asked.push_back({nowhere, nowhere});
  for (const auto& [local, remote] : asked) {
    std::optional<std::uint32_t> want;
    for (const Row& row : rows) {
      if (row.local == local && row.remote == remote) {
        want = number(row.uid, 10);
        break;
      }
    }
    if (zobrin::tcp_table_owner(text, local, remote) != want) std::abort();
  }

  std::optional<std::uint32_t> euid;
  for (std::string_view line : lines) {
    if (line.substr(0, 4) != "Uid:") continue;
    const std::vector<std::string_view> f = fields_of(line.substr(4));
    if (f.size() >= 2) euid = number(f[1], 10);
    break;
  }
  if (zobrin::proc_status_euid(text) != euid) std::abort();
  return 0;
}
