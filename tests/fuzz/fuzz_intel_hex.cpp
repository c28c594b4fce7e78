// read_intel_hex on arbitrary text, through a real file and from memory: both must agree, and
// the image must keep its invariants.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"

namespace {

zobrin::NullLog g_log;
zobrin::FirmwareImage* const g_image = new zobrin::FirmwareImage();

int through_file(const std::uint8_t* data, std::size_t size) {
  static int fd = memfd_create("hex", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return zobrin::read_intel_hex(*g_image, path, g_log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int from_file = through_file(data, size);
  const zobrin::FirmwareImage& image = *g_image;
  const std::int32_t count_file = image.byte_count;
  const int from_memory = zobrin::parse_intel_hex(
      *g_image, std::string_view(reinterpret_cast<const char*>(data), size), g_log);
  if (from_file != from_memory || count_file != image.byte_count) std::abort();
  if (from_memory < zobrin::kHexEmpty) std::abort();
  // Unused bytes read as 0xFF; reads at the edges stay inside.
  std::uint8_t block[1024];
  for (std::int32_t a : {0, 0xFFC00, 0xFFC01, -1}) zobrin::image_read_block(image, a, 1024, block);
  for (std::int32_t a = 0; a < zobrin::kImageSize; a += 4093) {
    if (!image.used[a] && image.data[a] != 0xFF) std::abort();
  }
  if (from_memory == 0 && zobrin::image_has_data(image, 0, 0xFFFFF)) std::abort();
  return 0;
}
