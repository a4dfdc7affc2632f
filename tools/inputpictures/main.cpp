// ostrelinputpictures DIRECTORY: writes the keyboard and mouse components' bitmap resources beside the
// programs, as "typingbench.<id>.bmp" and "pointerbench.<id>.bmp": the key caps of the full keyboard
// picture in three sizes (820-834: blank caps with a grey rim, wide, tall, the space bar and a red mark
// on grey for the picture's panel; 835-837: round buttons, a white disc in a grey ring) and the grey
// two-button mouse of the pointer test (800 the left button pressed, 801 none, 802 the right, in blue).
#include <cmath>
#include <cstdio>
#include <string>

#include "bitmapwriter.h"

namespace {

constexpr std::uint32_t white = 0xFFFFFF, face = 0xC0C0C0, rim = 0x808080, dark = 0x404040, red = 0xD01010,
                        blue = 0x2050E0;

// A blank cap: a white face inside a grey rim, lighter at the top and left.
Picture keyCap(int width, int height) {
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, white)};
  const int border = width < 40 || height < 40 ? 2 : 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int edge = std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y));
      if (edge == 0) p.at(x, y) = dark;
      else if (edge < border) p.at(x, y) = (x < width / 2 && y < height / 2) ? face : rim;
    }
  return p;
}

// A round button: a white disc in a grey ring, on the window's grey.
Picture roundButton(int width, int height) {
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, face)};
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, r = std::min(width, height) / 2.0 - 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      if (d <= r - 3) p.at(x, y) = white;
      else if (d <= r) p.at(x, y) = rim;
    }
  return p;
}

// The picture's panel: three red bars on grey.
Picture panel(int width, int height) {
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, face)};
  for (int bar = 0; bar < 3; ++bar)
    for (int y = height / 4; y < height * 3 / 4; ++y)
      for (int x = width * (2 + bar * 2) / 9; x < width * (3 + bar * 2) / 9; ++x) p.at(x, y) = red;
  return p;
}

// A grey two-button mouse seen from above, the pressed button (0 left, 1 right, -1 none) in blue.
Picture mouse(int pressed) {
  constexpr int width = 91, height = 85;
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, white)};
  const double cx = 45, cy = 44, rx = 30, ry = 40;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double e = std::pow((x - cx) / rx, 2) + std::pow((y - cy) / ry, 2);
      if (e > 1) continue;
      std::uint32_t c = e > 0.85 ? dark : face;
      const bool buttons = y < 36 && e <= 0.85;
      if (buttons && x == 45) c = dark;
      if (buttons && y == 35) c = dark;
      if (buttons && x != 45 && y != 35 && pressed == (x < 45 ? 0 : 1)) c = blue;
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
  struct Cap {
    int id, width, height;
    Picture (*draw)(int, int);
  };
  const Cap caps[] = {
      {820, 47, 46, keyCap},   {821, 90, 46, keyCap},   {822, 47, 89, keyCap},  {823, 261, 46, keyCap},
      {824, 200, 41, panel},   {825, 35, 31, keyCap},   {826, 69, 31, keyCap},  {827, 35, 62, keyCap},
      {828, 206, 31, keyCap},  {829, 142, 37, panel},   {830, 28, 28, keyCap},  {831, 54, 28, keyCap},
      {832, 28, 55, keyCap},   {833, 159, 28, keyCap},  {834, 106, 30, panel},  {835, 47, 43, roundButton},
      {836, 35, 31, roundButton}, {837, 28, 28, roundButton},
  };
  bool ok = true;
  for (const Cap& c : caps)
    ok = write(dir + "/typingbench." + std::to_string(c.id) + ".bmp", c.draw(c.width, c.height)) && ok;
  for (int id = 800; id <= 802; ++id)
    ok = write(dir + "/pointerbench." + std::to_string(id) + ".bmp", mouse(id == 800 ? 0 : id == 802 ? 1 : -1)) && ok;
  return ok ? 0 : 1;
}
