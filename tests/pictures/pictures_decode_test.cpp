// Every built-in picture decodes, through the toolkit, to a bitmap of its size; runs under Xvfb.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstring>

#include "pictures_wx.h"
#include "status_pictures.h"

namespace zobrin {
namespace {

// Writes each toolkit assertion to stderr and returns, so a failed wx check opens no dialog that
// would block an unattended run. It doesn't fail the test by itself.
void print_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  std::fprintf(stderr, "wx assertion %s:%d %s: %s %s\n", file.utf8_str().data(), line,
               func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    wxSetAssertHandler(print_assert);
    wxApp::SetInstance(new wxApp);
    static char name[] = "pictures_decode_test";
    // Static storage keeps the argument strings writable and alive after SetUp returns, and the
    // list ends in a null pointer as argv must.
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ASSERT_TRUE(wxEntryStart(argc, argv));
    register_picture_handler();
  }
  void TearDown() override { wxEntryCleanup(); }
};

// The initialiser runs while the program loads, so the environment is registered before the tests
// start. gtest takes ownership of the object and deletes it.
const auto* const wx_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

TEST(LoadPicture, EveryPictureDecodesToItsSize) {
  for (int n = 0; n < PICTURE_COUNT; ++n) {
    const wxBitmap bitmap = load_picture(n);
    ASSERT_TRUE(bitmap.IsOk()) << n;
    EXPECT_EQ(bitmap.GetWidth(), picture_size(n).width) << n;
    EXPECT_EQ(bitmap.GetHeight(), picture_size(n).height) << n;
  }
}

// A window on a screen of 150% or 200% gets the picture drawn for that scale, not one enlarged;
// it lays it out at the 100% size.
TEST(PictureBundle, HoldsTheDrawingOfEveryScale) {
  for (int n = 0; n < PICTURE_COUNT; ++n) {
    const wxBitmapBundle bundle = picture_bundle(n);
    ASSERT_TRUE(bundle.IsOk()) << n;
    EXPECT_EQ(bundle.GetDefaultSize(), wxSize(picture_size(n).width, picture_size(n).height)) << n;
    for (int percent : PICTURE_SCALES) {
      const wxSize size(picture_size(n, percent).width, picture_size(n, percent).height);
      EXPECT_EQ(bundle.GetPreferredBitmapSizeAtScale(percent / 100.0), size) << n << " " << percent;
      const wxImage got = bundle.GetBitmap(size).ConvertToImage();
      const wxImage drawn = load_picture(n, percent).ConvertToImage();
      ASSERT_EQ(got.GetSize(), drawn.GetSize()) << n << " " << percent;
      const std::size_t bytes = static_cast<std::size_t>(size.x) * size.y * 3;
      EXPECT_EQ(std::memcmp(got.GetData(), drawn.GetData(), bytes), 0) << n << " " << percent;
    }
  }
}

TEST(LoadPicture, IconsKeepTheirTransparentCorners) {
  // Icons sit on menus and toolbars of any colour; the status pictures are opaque.
  for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, PIC_NOTICE}) {
    const wxImage image = load_picture(n).ConvertToImage();
    ASSERT_TRUE(image.HasAlpha()) << n;
    EXPECT_EQ(image.GetAlpha(0, 0), 0) << n;
  }
}

TEST(LoadPicture, NumbersOutsideTheStoreGiveAnEmptyBitmap) {
  EXPECT_FALSE(load_picture(PICTURE_COUNT).IsOk());
  EXPECT_FALSE(load_picture(1000).IsOk());
  EXPECT_FALSE(load_picture(-1).IsOk());
}

TEST(LoadPicture, EachCallDecodesAFreshBitmap) {
  // Drawing on one copy must not change the next: nothing is shared or cached.
  wxBitmap first = load_picture(PIC_OFFLINE);
  {
    // The inner block destroys the DC, which releases the bitmap, before the pixels of first are
    // read back below.
    wxMemoryDC dc(first);
    dc.SetBackground(*wxRED_BRUSH);
    dc.Clear();
  }
  const wxImage again = load_picture(PIC_OFFLINE).ConvertToImage();
  const wxImage changed = first.ConvertToImage();
  // The offline picture is 180 by 106, so (90, 53) is its centre: 180 / 2 and 106 / 2.
  EXPECT_EQ(changed.GetRed(90, 53), 255);
  EXPECT_EQ(changed.GetGreen(90, 53), 0);
  // One differing channel is enough: this fails only if the fresh copy is also 255 in red and 0 in
  // green there.
  EXPECT_FALSE(again.GetRed(90, 53) == 255 && again.GetGreen(90, 53) == 0);
}

TEST(AppIconBundle, HoldsTheFourSizes) {
  const wxIconBundle bundle = app_icon_bundle();
  ASSERT_EQ(bundle.GetIconCount(), 4u);
  for (int size : APP_ICON_SIZES) {
    const wxIcon icon = bundle.GetIconOfExactSize(wxSize(size, size));
    EXPECT_TRUE(icon.IsOk()) << size;
  }
}

}  // namespace
}  // namespace zobrin
