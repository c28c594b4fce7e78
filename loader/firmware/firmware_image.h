// The FirmwareImage: the one in-memory copy of what the board's flash should receive, filled by
// the Intel HEX reader and read through image_read_block and image_has_data only. Each holder of
// a current file owns one (2 MiB: allocate it, and value-initialise it to start all zero).
#pragma once
#include <cstdint>

namespace zobrin {

inline constexpr std::int32_t kImageSize = 0x100000;  // flash addresses 0x00000-0xFFFFF

struct FirmwareImage {
  std::uint8_t data[kImageSize];  // 0xFF where the file supplied nothing (after a load)
  std::uint8_t used[kImageSize];  // 1 where a data record supplied the byte
  std::int32_t byte_count;        // sum of the data records' length fields
  std::uint32_t base;             // reader state: extended address in force
  bool end_seen;                  // reader state: end-of-file record read
};

// Empties the image: data 0xFF, used 0, byte count 0, base 0, end not seen.
void image_clear(FirmwareImage& image);

// Fills out[0 .. length-1] with the image's bytes for address .. address+length-1, 0xFF where
// nothing was loaded. All 0xFF when address is negative or the range passes 0xFFFFF; writes
// nothing when length is negative.
void image_read_block(const FirmwareImage& image, std::int32_t address, std::int32_t length,
                      std::uint8_t* out);

// True when some address in first..last (inclusive) was loaded. False without looking when last
// is negative, first (unsigned) or last is above 0xFFFFF, or first > last.
bool image_has_data(const FirmwareImage& image, std::int32_t first, std::int32_t last);

}  // namespace zobrin
