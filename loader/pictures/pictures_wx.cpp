/*
 * Turns built-in PNG bytes into toolkit bitmaps, bundles and icons. Both the picture and the icon
 * path register the PNG handler before decoding, and a failed decode travels up as an empty image
 * that callers turn into an empty result or skip.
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
  // The toolkit takes ownership of the handler; the check lets every load call this without adding
  // another.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
}

wxBitmap load_picture(int n, int percent) {
  register_picture_handler();
  const wxImage image = decode_png(picture_bytes(n, percent));
  if (!image.IsOk()) return {};
  return wxBitmap(image);
}

wxBitmapBundle picture_bundle(int n) {
  wxVector<wxBitmap> bitmaps;
  for (int percent : PICTURE_SCALES) {
    wxBitmap bitmap = load_picture(n, percent);
    if (bitmap.IsOk()) {
      bitmaps.push_back(bitmap);
    } else if (percent == 100) {
      // Other scales may be missing and are left out of the bundle.
      return {};
    }
  }
  return wxBitmapBundle::FromBitmaps(bitmaps);
}

wxIconBundle app_icon_bundle() {
  register_picture_handler();
  wxIconBundle bundle;
  for (int size : APP_ICON_SIZES) {
    const wxImage image = decode_png(app_icon_bytes(size));
    if (!image.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    bundle.AddIcon(icon);
  }
  return bundle;
}

}  // namespace zobrin
