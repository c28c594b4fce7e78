// Cuts a fuzz input into segments as a stream socket might deliver it: the first byte chooses
// the largest segment and seeds the lengths, the rest is the stream. Seeds stay readable text
// after one leading byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zobrin::fuzz {

class Segments {
 public:
  Segments(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    static constexpr std::size_t largest[] = {1, 2, 3, 7, 16, 100, 1024, 70000};
    max_ = largest[data[0] & 7];
    state_ = 0x9E3779B97F4A7C15u ^ (std::uint64_t{data[0]} << 32) ^ size;
    rest_ = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  // The next piece of the stream; empty once it is all delivered.
  std::string_view next() {
    if (rest_.empty()) return {};
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    std::size_t n = 1 + static_cast<std::size_t>(state_ % max_);
    if (n > rest_.size()) n = rest_.size();
    std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return piece;
  }
  // The whole stream, undelivered part included.
  bool done() const { return rest_.empty(); }
  // Pseudo-random number for the target's own choices.
  std::uint64_t draw() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::size_t max_ = 1;
  std::uint64_t state_ = 1;
  std::string_view rest_;
};

}  // namespace zobrin::fuzz
