// ostreldvcpicture OUTPUT: writes the picture the video capture test shows full-screen: an uncompressed
// 800 x 600 bitmap file of 32 bits per pixel at 72 dots per inch, a dark background with a coloured
// figure in the centre (a ring around a square of eight colour bars), so that a captured frame has
// edges and colours to compare.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/files/fs.h"

namespace {

constexpr int width = 800, height = 600;
constexpr std::uint32_t pixelsPerMetre = 2835;  // 72 dots per inch

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The colour of a pixel (x from the left, y from the top) as blue, green, red.
void colour(int x, int y, std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
  static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                          {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {40, 40, 40}};
  const int dx = x - width / 2, dy = y - height / 2;
  const int d2 = dx * dx + dy * dy;
  b = 48, g = 24, r = 16;  // the dark background
  if (d2 >= 200 * 200 && d2 < 220 * 220) b = 0, g = 200, r = 255;  // the ring
  if (std::abs(dx) < 128 && std::abs(dy) < 128) {
    const int bar = (dx + 128) / 32;
    b = bars[bar][0], g = bars[bar][1], r = bars[bar][2];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ostreldvcpicture OUTPUT\n";
    return 2;
  }
  const std::uint32_t pixelBytes = width * height * 4, pixelsAt = 14 + 40;
  std::string out;
  out += "BM";
  put32(out, pixelsAt + pixelBytes);
  put32(out, 0);
  put32(out, pixelsAt);
  put32(out, 40);
  put32(out, width);
  put32(out, height);  // rows bottom-up
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // uncompressed
  put32(out, pixelBytes);
  put32(out, pixelsPerMetre);
  put32(out, pixelsPerMetre);
  put32(out, 0);
  put32(out, 0);
  for (int row = height - 1; row >= 0; --row)
    for (int x = 0; x < width; ++x) {
      std::uint8_t b, g, r;
      colour(x, row, b, g, r);
      out += static_cast<char>(b);
      out += static_cast<char>(g);
      out += static_cast<char>(r);
      out += '\0';
    }
  if (!platform::writeFileAtomic(argv[1], out, 0644, false)) {
    std::cerr << "ostreldvcpicture: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
