// Text for the user on standard output and standard error. Inside the programs text is UTF-8.
// A Windows console shows it right only when given as wide text, whatever its code page, so a
// stream that is a console gets it through the console's own wide call; a file or a pipe gets
// the UTF-8 bytes as they are, as does every stream elsewhere.
#pragma once
#include <cstdio>
#include <string_view>

namespace zobrin {

// Writes text to stream as above (bytes that are not UTF-8 show as U+FFFD on a console).
// Returns true when all of it was written.
bool write_text(std::FILE* stream, std::string_view text);

// printf into text, then write_text. Returns true when all of it was written.
bool print_text(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zobrin
