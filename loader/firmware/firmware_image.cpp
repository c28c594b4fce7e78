/*
 * Keeps two parallel arrays, a value and a loaded mark per flash address; reads go by the marks,
 * so image_clear has to run before records are stored.
 */
#include "firmware_image.h"

#include <cstring>

namespace zobrin {

void image_clear(FirmwareImage& image) {
  std::memset(image.data, 0xFF, sizeof image.data);
  std::memset(image.used, 0, sizeof image.used);
  image.byte_count = 0;
  image.base = 0;
  image.end_seen = false;
}

void image_read_block(const FirmwareImage& image, std::int32_t address, std::int32_t length,
                      std::uint8_t* out) {
  if (length <= 0) return;
  std::memset(out, 0xFF, static_cast<std::size_t>(length));
  // The sum is taken in 64 bits so it cannot wrap: 0xFFFF0 + 0x20 = 0x100010 passes kImageSize,
  // and the block stays all 0xFF.
  if (address < 0 || std::int64_t{address} + length > kImageSize) return;
  const std::uint8_t* data = image.data + address;
  const std::uint8_t* used = image.used + address;
  for (std::int32_t i = 0; i < length; ++i) {
    if (used[i]) out[i] = data[i];
  }
}

bool image_has_data(const FirmwareImage& image, std::int32_t first, std::int32_t last) {
  // The cast turns a negative first into a huge value, -1 into 0xFFFFFFFF, so it is refused before
  // it can index used.
  if (last < 0 || static_cast<std::uint32_t>(first) > 0xFFFFF || last > 0xFFFFF || first > last) {
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(last - first) + 1;
  const std::uint8_t* p = image.used + first;
  // Word-at-a-time scan: the beyond-the-chip test covers up to a whole MiB.
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 7) != 0; ++i) {
    if (p[i]) return true;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w) return true;
  }
  for (; i < n; ++i) {
    if (p[i]) return true;
  }
  return false;
}

}  // namespace zobrin
