/*
 * Reads socket owners out of kernel text tables and owner-pid rows, without any system calls of
 * its own. Each source's address form is turned into the same TcpEndpoint, with IPv4 mapped into
 * sixteen bytes, so that plain equality can match the ends of a connection. tcp_table_owner does
 * this for text lines through fields_of and parse_endpoint, while peer_owner_in_rows compares rows
 * already converted and leaves judging the process to its callbacks.
 */
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "peer_owner.h"

namespace zobrin {

namespace {

// The whole text must be hexadecimal digits and fit 32 bits; empty text or a trailing character
// fails.
bool parse_hex32(std::string_view text, std::uint32_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:0C4D" or its 32-digit IPv6 form. The kernel prints each 32-bit word of the address
// as a host-order number of its network-order bytes, and the port in host order.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  std::uint32_t port = 0;
  if (!parse_hex32(text.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
  if (address.size() != 8 && address.size() != 32) return std::nullopt;

  std::array<std::uint8_t, 16> bytes{};
  std::size_t words = address.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    if (!parse_hex32(address.substr(i * 8, 8), word)) return std::nullopt;
    // Copying the word in host order undoes the kernel's printing: on a little-endian host
    // "0100007F" becomes 0x0100007F, stored as 7F 00 00 01, which is 127.0.0.1. A single word
    // lands at offset 16 - 4 = 12, four words start at 0.
    std::memcpy(bytes.data() + (16 - 4 * words) + 4 * i, &word, 4);
  }
  if (words == 1) {
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
  }
  TcpEndpoint endpoint;
  endpoint.address = bytes;
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

// Runs of blanks count as one separator. The fields are views into line, so its text must outlive
// them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

TcpEndpoint tcp_endpoint_v4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  TcpEndpoint endpoint;
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  std::memcpy(endpoint.address.data() + 12, address.data(), 4);
  endpoint.port = port;
  return endpoint;
}

std::optional<std::uint32_t> tcp_table_owner(std::string_view table, const TcpEndpoint& local,
                                             const TcpEndpoint& remote) {
  // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
  constexpr std::size_t kLocalColumn = 1, remote_column = 2, uid_column = 7;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // The line is taken off the table before it is examined, so each continue below moves on to
    // the next one.
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);

    std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() <= uid_column) continue;
    // The table's heading has enough columns to get here, but its "local_address" holds no colon,
    // so it fails to parse and is skipped.
    std::optional<TcpEndpoint> l = parse_endpoint(fields[kLocalColumn]);
    std::optional<TcpEndpoint> r = parse_endpoint(fields[remote_column]);
    if (!l || !r || *l != local || *r != remote) continue;
    std::uint32_t uid = 0;
    std::string_view text = fields[uid_column];
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), uid, 10);
    // An unreadable uid on the matching line ends the search without an owner instead of trying
    // later lines.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> proc_status_euid(std::string_view status) {
  while (!status.empty()) {
    std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (!line.starts_with("Uid:")) continue;
    // Real, effective, saved and file-system uid.
    std::vector<std::string_view> fields = fields_of(line.substr(4));
    std::uint32_t uid = 0;
    if (fields.size() < 2) return std::nullopt;
    // fields[1] is the effective uid: "Uid: 1000 1001 1001 1001" gives 1001.
    auto [p, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), uid, 10);
    if (ec != std::errc() || p != fields[1].data() + fields[1].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

namespace {

// Swaps the two low bytes and drops the undefined upper half: port 3149 is 0x0C4D, arrives as
// 0x4D0C and comes out as 0x0C4D again.
std::uint16_t row_port(std::uint32_t port) {
  return static_cast<std::uint16_t>((port & 0xFF) << 8 | (port >> 8 & 0xFF));
}

}  // namespace

// The lowest byte of the word is the first of the address: 0x0100007F gives 127, 0, 0, 1.
TcpEndpoint tcp_row_endpoint_v4(std::uint32_t address, std::uint32_t port) {
  return tcp_endpoint_v4(
      {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
       static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)},
      row_port(port));
}

TcpEndpoint tcp_row_endpoint_v6(std::span<const std::uint8_t, 16> address, std::uint32_t port) {
  TcpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), address.data(), 16);
  endpoint.port = row_port(port);
  return endpoint;
}

std::string uid_description(std::uint32_t uid, std::string_view name) {
  std::string id = "uid " + std::to_string(uid);
  if (name.empty()) return id;
  return "user " + std::string(name) + " (" + id + ")";
}

PeerOwner peer_owner_in_rows(std::span<const TcpConnectionRow> rows, const TcpEndpoint& ours,
                             const TcpEndpoint& peer,
                             const std::function<PeerOwner(std::uint32_t pid)>& user_of_pid,
                             const std::function<PeerOwner()>& no_process) {
  // A closed connection of the same four numbers can linger beside the live one, without a
  // process; the live one speaks for the peer.
  bool listed = false;
  for (const TcpConnectionRow& row : rows) {
    if (row.local != peer || row.remote != ours) continue;
    // The first matching row that names a process decides, even when user_of_pid answers unknown;
    // no_process is asked only after all rows have been seen.
    if (row.pid != 0) return user_of_pid(row.pid);
    listed = true;
  }
  return listed && no_process ? no_process() : PeerOwner::unknown;
}

}  // namespace zobrin
