// Intel HEX reader: fills the FirmwareImage from a HEX file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zobrin {

class LogSink;

inline constexpr int kHexUnreadable = -1;
inline constexpr int kHexParseError = -2;

// Clears the FirmwareImage, then reads the HEX file at path (8-bit, the system's encoding) into
// it. Returns the byte count (>= 0); -1 when the file cannot be opened or read ("ihex: Unable to
// read file %s"); -2 on a parse error ("ihex: parse error line %d"), with the records before the
// error left in the image. Stops at the end-of-file record. CR LF reads as LF.
int read_intel_hex(const std::string& path, LogSink& log);

// The same over HEX text already in memory (no file involved; never -1).
int parse_intel_hex(std::string_view text, LogSink& log);

}  // namespace zobrin
