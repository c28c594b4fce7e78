// Connections the control port refuses, told to the verbose log folded. Any user of the machine
// can connect, as often as it likes; a line for each refusal would let another user grow the
// loader's log (and the memory that holds it) without end.
#pragma once
#include <cstdint>
#include <string>

namespace zobrin {

// How long one folded line covers, in milliseconds.
inline constexpr std::int64_t kRefusalFoldMs = 60'000;

class RefusalFolder {
 public:
  // first: the line for the first refusal after a quiet interval; more: what the rest are
  // counted as ("connections from other users"), in "N more MORE refused in the last S s".
  RefusalFolder(std::string first, std::string more) : first_(first), more_(more) {}

  // A connection was refused at now_ms (a monotonic clock). Returns the line to log: the full
  // one when none was refused in the interval before, a folded one when the interval ended with
  // refusals counted, else "".
  std::string refused(std::int64_t now_ms);

  // Returns the folded line when the interval has ended by now_ms with refusals counted, else
  // "". An interval that ended without any closes the spell: the next refusal is told in full.
  std::string due(std::int64_t now_ms);

  // Returns the folded line for what is counted, the interval cut short (the server stops).
  std::string flush(std::int64_t now_ms);

  // True while refusals are being folded: due() has something to look at.
  bool folding() const { return folding_; }
  // When the current interval ends.
  std::int64_t interval_end_ms() const { return since_ms_ + kRefusalFoldMs; }

 private:
  std::string folded(std::int64_t now_ms);

  std::string first_, more_;
  bool folding_ = false;
  std::int64_t since_ms_ = 0;
  std::uint64_t counted_ = 0;
};

}  // namespace zobrin
