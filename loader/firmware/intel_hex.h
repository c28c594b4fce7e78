// Intel HEX reader: fills a FirmwareImage from a HEX file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace zobrin {

class LogSink;
struct FirmwareImage;

// Why a HEX file was refused; the values are read_intel_hex's codes.
enum class HexError : int {
  unreadable = -1,
  parse_error = -2,
  incomplete = -3,
  empty = -4,
  too_big = -5,
};

inline constexpr int kHexUnreadable = static_cast<int>(HexError::unreadable);
inline constexpr int kHexParseError = static_cast<int>(HexError::parse_error);
inline constexpr int kHexIncomplete = static_cast<int>(HexError::incomplete);
inline constexpr int kHexEmpty = static_cast<int>(HexError::empty);
inline constexpr int kHexTooBig = static_cast<int>(HexError::too_big);

using HexResult = Result<int, HexError>;

// The biggest board holds 1 MiB; written as the least dense legal file, one data byte a record
// with CR LF line ends (15 characters a byte) and an address record every 64 KiB, that is under
// 16 MiB of text, and the usual 16-byte records come to under 3 MiB. Anything beyond this cap is
// not a firmware file, and reading it through would hold the window for seconds.
inline constexpr std::int64_t kHexMaxFileSize = 0x4000000;  // 64 MiB (the ELF cap is 32 MiB)

// Clears image, then reads the HEX file at path into it. path is as the system takes names: bytes
// on Linux, UTF-8 made wide on Windows (open_regular_file opens it). Returns the byte count (>= 0);
// -1 when the file cannot be opened or read, or is not a regular file ("ihex: Unable to read file
// %s"); -2 on a parse error ("ihex: parse error line %d"), with the records before the error left
// in the image; -3 when the file ends without an end-of-file record ("ihex: incomplete file, no
// end-of-file record after line %d"), with its records in the image; -4 for a file of 0 bytes
// ("ihex: empty file"); -5 for a file over kHexMaxFileSize, refused before a byte is read ("ihex:
// file of %lld bytes is too big, the limit is 64 MiB"). Stops at the end-of-file record. CR LF
// reads as LF.
int read_intel_hex(FirmwareImage& image, const std::string& path, LogSink& log);

// read_intel_hex with its refusal as a value: the byte count, or the kind and, as its message,
// the lines it logged for it (one line each, joined by '\n').
HexResult load_intel_hex(FirmwareImage& image, const std::string& path, LogSink& log);

// The same over HEX text already in memory (no file involved; never -1).
int parse_intel_hex(FirmwareImage& image, std::string_view text, LogSink& log);

}  // namespace zobrin
