// zobrin_pictures_dump DIR: writes the pictures built into the program, as they are, to
// DIR/picture_NN.png, so that the pictures sheet shows exactly what the loader shows.
#include <cstdio>
#include <fstream>
#include <string>

#include "status_pictures.h"
#include "string_printf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zobrin_pictures_dump DIR\n");
    return 2;
  }
  for (int n = 0; n < zobrin::PICTURE_COUNT; ++n) {
    const std::string path = std::string(argv[1]) + zobrin::format_text("/picture_%02d.png", n);
    const zobrin::PictureBytes png = zobrin::picture_bytes(n);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data), static_cast<std::streamsize>(png.size));
    if (!out) {
      std::fprintf(stderr, "zobrin_pictures_dump: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
