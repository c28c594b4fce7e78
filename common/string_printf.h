// printf into a std::string, for every program: the text is as long as the format makes it.
// Where a line has a fixed limit, the caller cuts it afterwards, as a step of its own.
#pragma once
#include <cstdarg>
#include <string>

namespace zobrin {

// The text printf would write for format and the arguments; empty when the format makes no
// text or the formatting fails.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, std::va_list args)
    __attribute__((format(printf, 1, 0)));

}  // namespace zobrin
