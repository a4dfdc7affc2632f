// ostreldisplaypictures DIRECTORY: writes the video component's bitmap resources beside the programs,
// uncompressed 24-bit bitmap files named as the module's resources: "displaybench.<id>.bmp" with the
// digits d = 0 to 9 as identifier 38 - d (30 x 30: a black digit of the drawing layer's font on a light
// grey square with a raised border) and the blit test's tile picture as 40 (128 x 128: colour fields,
// rings and bars, so a copied, inverted or blackened tile changes the checksum everywhere).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bitmapwriter.h"
#include "platform/video/raster/bitmap_font.h"

namespace {

Picture digit(int d) {
  Picture p{30, 30, std::vector<std::uint32_t>(900, 0xC0C0C0)};
  // The raised border: light on the top and left, dark on the bottom and right.
  for (int i = 0; i < 30; ++i) {
    p.at(i, 0) = p.at(0, i) = 0xFFFFFF;
    p.at(i, 29) = p.at(29, i) = 0x404040;
    if (i > 0 && i < 29) p.at(i, 28) = p.at(28, i) = 0x808080;
  }
  // The glyph at three pixels per dot, centred.
  const int left = (30 - platform::gdi::glyphColumns * 3) / 2, top = (30 - platform::gdi::glyphRows * 3) / 2;
  for (int row = 0; row < platform::gdi::glyphRows; ++row)
    for (int col = 0; col < platform::gdi::glyphColumns; ++col)
      if (platform::gdi::glyphRow(static_cast<unsigned char>('0' + d), row) & (0x10 >> col))
        for (int dy = 0; dy < 3; ++dy)
          for (int dx = 0; dx < 3; ++dx) p.at(left + col * 3 + dx, top + row * 3 + dy) = 0;
  return p;
}

Picture tile() {
  Picture p{128, 128, std::vector<std::uint32_t>(128 * 128, 0)};
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double r = std::hypot(x - 64.0, y - 64.0);
      const unsigned red = static_cast<unsigned>(x * 2), green = static_cast<unsigned>(y * 2);
      const unsigned blue = static_cast<unsigned>(static_cast<int>(r) % 16 < 8 ? 220 : 60);
      std::uint32_t c = red << 16 | green << 8 | blue;
      if (y > 100 && y < 116) c = (x / 16) % 2 ? 0xFFFF00 : 0x00FFFF;
      p.at(x, y) = c;
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (int d = 0; d <= 9; ++d) ok = write(dir + "/displaybench." + std::to_string(38 - d) + ".bmp", digit(d)) && ok;
  ok = write(dir + "/displaybench.40.bmp", tile()) && ok;
  return ok ? 0 : 1;
}
