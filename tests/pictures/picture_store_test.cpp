// The built-in bytes are complete 8-bit RGBA PNG files of the sizes the window relies on. Read
// straight from the PNG header, so this runs without the toolkit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "status_pictures.h"

namespace zobrin {
namespace {

// Reads a number stored with its highest byte first, as PNG does: 00 00 00 0d gives 13. Each byte
// is widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a signed
// int.
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Checks signature, IHDR (size, bit depth 8, colour type 6 = RGBA) and that the file ends in
// an IEND chunk.
void expect_rgba_png(const PictureBytes& png, int width, int height, const char* what, int n) {
  // Adds the picture's kind and number to each failure, which would otherwise look alike for all
  // callers.
  SCOPED_TRACE(::testing::Message() << what << " " << n);
  ASSERT_NE(png.data, nullptr);
  // 8 bytes of signature, 25 of IHDR (length 4, type 4, data 13, checksum 4) and 12 of IEND. Past
  // this check, all reads below stay inside the data.
  ASSERT_GT(png.size, 8u + 25u + 12u);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::memcmp(png.data, signature, 8), 0);
  const unsigned char* ihdr = png.data + 8;
  EXPECT_EQ(be32(ihdr), 13u);
  EXPECT_EQ(std::memcmp(ihdr + 4, "IHDR", 4), 0);
  // Width and height follow the chunk's length and type, 4 bytes each.
  EXPECT_EQ(be32(ihdr + 8), static_cast<std::uint32_t>(width));
  EXPECT_EQ(be32(ihdr + 12), static_cast<std::uint32_t>(height));
  EXPECT_EQ(ihdr[16], 8) << "bit depth";
  EXPECT_EQ(ihdr[17], 6) << "colour type";
  // IEND has no data: its 12 bytes are length, type and checksum, so the type starts 8 bytes
  // before the end.
  EXPECT_EQ(std::memcmp(png.data + png.size - 8, "IEND", 4), 0);
}

TEST(PictureStore, EveryPictureIsAnRgbaPngOfItsSizeAtEveryScale) {
  for (int percent : PICTURE_SCALES) {
    for (int n = 0; n < PICTURE_COUNT; ++n) {
      const PictureSize size = picture_size(n, percent);
      expect_rgba_png(picture_bytes(n, percent), size.width, size.height, "picture", n);
    }
  }
}

TEST(PictureStore, ScalesItIsNotDrawnAtHaveNoBytes) {
  // A scale that is not stored gives null instead of the nearest one.
  for (int percent : {0, 125, 300}) {
    EXPECT_EQ(picture_bytes(PIC_OFFLINE, percent).data, nullptr) << percent;
  }
}

TEST(PictureStore, SizesOfTheIconsAndThePictures) {
  struct Case {
    int n, width, height;
  };
  const Case cases[] = {{PIC_MENU_OPEN, 16, 16},
                        {PIC_TOOL_OPEN, 24, 24},
                        {PIC_MENU_PROGRAM, 16, 16},
                        {PIC_TOOL_PROGRAM, 24, 24},
                        {PIC_MENU_REBOOT, 16, 16},
                        {PIC_TOOL_REBOOT, 24, 24},
                        {PIC_TOOL_AUTO_ON, 24, 24},
                        {PIC_TOOL_AUTO_OFF, 24, 24},
                        {PIC_MENU_VERBOSE, 16, 16},
                        {PIC_OFFLINE, 180, 106},
                        {10, 180, 106},
                        {54, 180, 106},
                        {PIC_NOTICE, 96, 96}};
  for (const Case& c : cases) {
    EXPECT_EQ(picture_size(c.n).width, c.width) << c.n;
    EXPECT_EQ(picture_size(c.n).height, c.height) << c.n;
  }
}

TEST(PictureStore, NumbersOutsideTheStoreHaveNoBytes) {
  // Just below the range, the first number past its end, and one far outside.
  for (int n : {-1, PICTURE_COUNT, 1000}) {
    EXPECT_EQ(picture_bytes(n).data, nullptr) << n;
    EXPECT_EQ(picture_bytes(n).size, 0u) << n;
    EXPECT_EQ(picture_size(n).width, 0) << n;
  }
}

TEST(PictureStore, EveryPictureIsItsOwnFile) {
  // A copy-paste slip in the embedding step would show as two equal pictures.
  for (int percent : PICTURE_SCALES) {
    for (int a = 0; a < PICTURE_COUNT; ++a) {
      // Starting after a compares each pair once and no picture with itself.
      for (int b = a + 1; b < PICTURE_COUNT; ++b) {
        const PictureBytes pa = picture_bytes(a, percent), pb = picture_bytes(b, percent);
        // Sizes are compared first, so memcmp runs only when both pictures have pa.size bytes.
        EXPECT_FALSE(pa.size == pb.size && std::memcmp(pa.data, pb.data, pa.size) == 0)
            << a << " and " << b << " at " << percent;
      }
    }
  }
}

TEST(AppIcon, FourSizesOfRgbaPng) {
  for (int size : APP_ICON_SIZES) expect_rgba_png(app_icon_bytes(size), size, size, "icon", size);
  // As with the pictures, a size that is not stored gives null.
  EXPECT_EQ(app_icon_bytes(24).data, nullptr);
  EXPECT_EQ(app_icon_bytes(0).data, nullptr);
}

}  // namespace
}  // namespace zobrin
