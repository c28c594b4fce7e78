// The verbose log's text rules, without the toolkit: how a printf-style message becomes a
// line, and the time prefix each line carries.
#pragma once
#include <cstdarg>
#include <ctime>
#include <optional>
#include <string>

namespace zobrin {

// Longest text a log line may carry; a longer message is dropped whole, not cut.
inline constexpr int kLogTextMax = 2046;

// The formatted text with trailing carriage returns and line feeds removed, or nothing when
// it is empty, longer than kLogTextMax, or only line breaks.
std::optional<std::string> format_log_text(const char* format, std::va_list args);

// "HH:MM:SS.mmm: " for the given time, in local time.
std::string log_time_prefix(std::time_t seconds, long microseconds);

}  // namespace zobrin
