/*
 * Decodes the built-in PNG bytes into toolkit bitmaps and icons. Both loaders register the PNG
 * handler first, since decoding needs it, and then go through decode_png. Failure travels as an
 * empty image, which each caller tests with IsOk before converting it.
 */
#include "pictures_wx.h"

#include <wx/icon.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "status_pictures.h"

namespace zobrin {
namespace {

wxImage decode_png(const PictureBytes& png) {
  if (png.data == nullptr) return {};
  wxMemoryInputStream stream(png.data, png.size);
  wxImage image;
  // Quietly: a broken picture shows as nothing rather than as a message box.
  wxLogNull no_log;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return {};
  return image;
}

}  // namespace

void register_picture_handler() {
  // The toolkit owns the handler once added and deletes it itself.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
}

wxBitmap load_picture(int n) {
  register_picture_handler();
  const wxImage image = decode_png(picture_bytes(n));
  if (!image.IsOk()) return {};
  return wxBitmap(image);
}

wxIconBundle app_icon_bundle() {
  register_picture_handler();
  wxIconBundle bundle;
  for (int size : APP_ICON_SIZES) {
    const wxImage image = decode_png(app_icon_bytes(size));
    // A size that does not decode is left out; the others still reach the bundle.
    if (!image.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    bundle.AddIcon(icon);
  }
  return bundle;
}

}  // namespace zobrin
