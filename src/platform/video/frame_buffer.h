// The primary display's picture as this process draws it: the simulated adapter's frame buffer at the
// display's current mode (display_settings.h), one 0x00RRGGBB word per pixel, rows top-down. A change of
// mode gives a fresh black picture of the new size. What a pixel reads back is what the adapter's depth
// keeps of the colour written (5-6-5 at 16 bits, 3-3-2 at 8), and a stuck pixel of the description
// reads its own colour whatever is drawn. Simulated (video/frame_buffer.cpp); no host display has one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/machine_video.h"

namespace platform {

struct StuckPixel {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t colour = 0;  // 0x00RRGGBB
};
// The description's "x,y,rrggbb"; none for an empty or malformed text.
std::optional<StuckPixel> parseStuckPixel(const std::string& text);

struct FrameBuffer {
  VideoMode mode;
  std::vector<std::uint32_t> pixels;  // mode.width x mode.height
  std::optional<StuckPixel> stuck;
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(mode.width) && y < static_cast<std::int64_t>(mode.height);
  }
  // The colour as the display shows it at (x, y), inside the picture.
  std::uint32_t read(std::uint32_t x, std::uint32_t y) const;
};

// The colour as a display of that depth keeps it.
std::uint32_t keptColour(std::uint32_t colour, std::uint32_t bitsPerPixel);
// The palette of an indexed depth (4 or 8), in index order: at 8 bits the 256 colours the display keeps
// (3 bits red and green, 2 blue), at 4 the 16 standard colours.
std::vector<std::uint32_t> indexedPalette(std::uint32_t bitsPerPixel);

// The primary display's frame buffer, locked for the holder; empty (no picture) without a simulated
// display. Taken afresh for each drawing call, so a mode set by another process is seen at once.
struct FrameBufferAccess {
  std::unique_lock<std::mutex> lock;
  FrameBuffer* buffer = nullptr;
};
FrameBufferAccess primaryFrameBuffer();

}  // namespace platform
