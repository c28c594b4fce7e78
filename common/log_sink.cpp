/*
 * Searches the captured lines one by one for whole-line equality; a mere substring does not match.
 */
#include "log_sink.h"

#include <algorithm>

namespace zobrin {

bool CapturedLog::has(std::string_view text) const {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

int CapturedLog::count(std::string_view text) const {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

}  // namespace zobrin
