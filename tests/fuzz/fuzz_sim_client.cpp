// The two clients of the virtual board host's socket, `zobrin_sim`'s subcommands and the
// programs' sim backends, reading the host's replies in arbitrary pieces. Each keeps to the
// framing: every line received is handed out once, in order, a "\r" before its end dropped,
// data lines until a final "ok..." or "err..." line; nothing but a partial line is kept back;
// and how the bytes were cut into pieces changes nothing. Both read the same replies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "fuzz_segments.h"
#include "sim_client.h"

namespace {

struct Reply {
  std::vector<std::string> lines;
  std::string final;
  bool operator==(const Reply&) const = default;
};

using Reader = bool (*)(std::string&, std::vector<std::string>&, std::string&);

// The replies the reader completes as the pieces come, then the data lines of one not yet
// ended (its final empty), and what it keeps back at the end.
std::vector<Reply> read_all(Reader take, zobrin::fuzz::Segments segments, std::string& kept) {
  std::vector<Reply> replies;
  Reply current;
  std::string buffer;
  for (std::string_view piece = segments.next(); !piece.empty(); piece = segments.next()) {
    buffer += piece;
    while (take(buffer, current.lines, current.final)) {
      replies.push_back(std::move(current));
      current = Reply();
    }
    if (buffer.find('\n') != std::string::npos) std::abort();
  }
  kept = buffer;
  replies.push_back(std::move(current));
  return replies;
}

bool is_final(std::string_view l) {
  return l == "ok" || l.substr(0, 3) == "ok " || l == "err" || l.substr(0, 4) == "err ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const zobrin::fuzz::Segments cut(data, size);
  std::string kept_sim, kept_product;
  const std::vector<Reply> sim = read_all(zobrin::sim::take_reply, cut, kept_sim);
  const std::vector<Reply> product = read_all(zobrin::take_sim_reply, cut, kept_product);
  if (sim != product || kept_sim != kept_product) std::abort();

  // Cut otherwise: the same.
  std::vector<std::uint8_t> recut(data, data + size);
  recut[0] ^= 1;
  std::string kept_recut;
  const std::vector<Reply> other = read_all(
      zobrin::sim::take_reply, zobrin::fuzz::Segments(recut.data(), recut.size()), kept_recut);
  if (other != sim || kept_recut != kept_sim) std::abort();

  // Line by line against the stream itself.
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t reply = 0, line = 0;
  for (std::size_t nl; (nl = stream.find('\n')) != std::string_view::npos;
       stream.remove_prefix(nl + 1)) {
    std::string_view l = stream.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    const Reply& r = sim[reply];
    if (line < r.lines.size()) {
      if (is_final(l) || r.lines[line] != l) std::abort();
      ++line;
    } else {
      if (reply + 1 == sim.size() || !is_final(l) || r.final != l) std::abort();
      ++reply;
      line = 0;
    }
  }
  if (reply + 1 != sim.size() || line != sim.back().lines.size() || !sim.back().final.empty() ||
      kept_sim != stream)
    std::abort();
  return 0;
}
