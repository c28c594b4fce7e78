/*
 * Tells the first refusal in full and folds later ones into a count per interval; refused, due and
 * flush share the interval's start and count, which folded restarts.
 */
#include "remote_refusals.h"

#include "string_printf.h"

namespace zobrin {

std::string RefusalFolder::folded(std::int64_t now_ms) {
  // Adding 500 rounds to the nearest second: 60499 ms gives 60, 60500 gives 61.
  std::string line = format_text("%llu more %s refused in the last %lld s",
                                 static_cast<unsigned long long>(counted_), more_.c_str(),
                                 static_cast<long long>((now_ms - since_ms_ + 500) / 1000));
  counted_ = 0;
  since_ms_ = now_ms;
  return line;
}

std::string RefusalFolder::refused(std::int64_t now_ms) {
  // Closes a quiet interval that due has not closed yet, so this refusal is told in full.
  if (folding_ && now_ms - since_ms_ >= kRefusalFoldMs && counted_ == 0) folding_ = false;
  if (!folding_) {
    folding_ = true;
    since_ms_ = now_ms;
    counted_ = 0;
    return first_;
  }
  ++counted_;
  return now_ms - since_ms_ >= kRefusalFoldMs ? folded(now_ms) : std::string();
}

std::string RefusalFolder::due(std::int64_t now_ms) {
  if (!folding_ || now_ms - since_ms_ < kRefusalFoldMs) return {};
  if (counted_ == 0) {
    folding_ = false;
    return {};
  }
  return folded(now_ms);
}

std::string RefusalFolder::flush(std::int64_t now_ms) {
  if (!folding_ || counted_ == 0) return {};
  return folded(now_ms);
}

}  // namespace zobrin
