// The pictures the build writes as a module's bitmap resources: uncompressed 24-bit bitmap files, as
// platform::loadBitmap reads them (tools/displaypictures, tools/inputpictures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

// rgb must hold width * height pixels, and at needs x and y inside the picture.
struct Picture {
  int width, height;
  std::vector<std::uint32_t> rgb;  // top-down, 0x00RRGGBB
  std::uint32_t& at(int x, int y) { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
// Low half first, so the four bytes come out little-endian.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

bool write(const std::string& path, const Picture& p) {
  // Rows are padded to a multiple of four bytes: 30 pixels take 90 bytes and a stride of 92, so 30
  // rows make 2760.
  const std::uint32_t stride = (static_cast<std::uint32_t>(p.width) * 3 + 3) / 4 * 4;
  const std::uint32_t size = stride * static_cast<std::uint32_t>(p.height);
  std::string out = "BM";
  // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
  put32(out, 54 + size);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(p.width));
  put32(out, static_cast<std::uint32_t>(p.height));
  put16(out, 1);
  put16(out, 24);
  for (std::uint32_t v : {0u, size, 2835u, 2835u, 0u, 0u}) put32(out, v);
  // A positive height means rows stored bottom-up, so the top-down picture is walked from its last
  // row.
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.rgb[static_cast<std::size_t>(y) * p.width + x];
      row += static_cast<char>(c & 0xFF);
      row += static_cast<char>(c >> 8 & 0xFF);
      row += static_cast<char>(c >> 16 & 0xFF);
    }
    row.resize(stride, '\0');
    out += row;
  }
  return platform::writeFileAtomic(path, out, 0644, false);
}

}  // namespace
