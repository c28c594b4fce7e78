// The host's request handling: one protocol line in, its reply out (see sim_protocol.h).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "sim_host.h"

namespace zobrin::sim {

// A wait request that has not been answered yet.
struct PendingWait {
  std::string board;
  std::string kind;    // event kind to look for
  std::string detail;  // required first word of the detail, or empty
  std::uint64_t since = 0;
  std::int64_t deadline_ms = 0;  // on the host clock's monotonic time
};

enum class Outcome { done, wait, stop, watch };

// Which connection holds which board. A claim is a connection's, so that the programs sharing
// the host over TCP, where no file beside a socket can stand for it, never both write to one
// board; it lasts until that connection ends.
class Claims {
 public:
  // True when connection holds board now: it did already, or nobody did.
  bool take(const std::string& board, std::uint64_t connection);
  // Ends every claim of connection.
  void release(std::uint64_t connection);

 private:
  std::map<std::string, std::uint64_t> holders_;
};

// Handles one request line. done: reply holds the whole reply (lines ending in "\n");
// wait: the request is pending in wait, answered later by check_wait; stop: reply holds the
// answer and the host should end; watch: reply holds the answer, after which the connection
// carries the host's pushes of HID changes. Claims are taken in claims for connection; without
// claims, hid-claim is refused.
Outcome handle_request(Host& host, const std::string& line, std::string& reply, PendingWait& wait,
                       Claims* claims = nullptr, std::uint64_t connection = 0);

// Whether a pending wait is answered now; if so, reply holds the answer.
bool check_wait(Host& host, const PendingWait& wait, std::string& reply);

// The name of the board a request line changes (its settings, memories, state or reports), by
// name or by one of its interface paths; "" for a request that only reads or names no board.
std::string board_changed_by(const std::string& line);

// The event words a wait accepts, and their list as text ("bootloader, running, ...").
bool is_wait_word(const std::string& word);
std::string wait_words();

// Hex text of bytes, and back: false on a bad digit or odd length.
std::string to_hex(const std::uint8_t* data, std::size_t length);
bool from_hex(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace zobrin::sim
