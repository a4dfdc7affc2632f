// The primary display's frame buffer. It lives in the process that draws (as a mapped frame buffer
// would), and follows the display's mode, which every process reads from the machine state.
#include "platform/video/frame_buffer.h"

#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/video/display_settings.h"

namespace platform {
namespace {

std::mutex bufferMutex;
FrameBuffer primaryBuffer;
// What the buffer was last fitted to: the video tree and the state's version (a pixel loop takes the
// buffer once per pixel, and the state is read again only when it may have changed).
std::shared_ptr<const MachineVideo> fittedVideo;
std::string fittedDirectory;
std::uint64_t fittedVersion = 0;
bool fitted = false;

}  // namespace

std::optional<StuckPixel> parseStuckPixel(const std::string& text) {
  unsigned x = 0, y = 0, colour = 0;
  int used = 0;
  if (text.empty() || std::sscanf(text.c_str(), "%u,%u,%6x%n", &x, &y, &colour, &used) != 3 ||
      static_cast<std::size_t>(used) != text.size() || text.size() - text.rfind(',') != 7)
    return std::nullopt;
  return StuckPixel{x, y, colour};
}

std::uint32_t keptColour(std::uint32_t c, std::uint32_t bits) {
  c &= 0xFFFFFFu;
  if (bits == 16) return c & 0xF8FCF8u;
  if (bits <= 8) return c & 0xE0E0C0u;
  return c;
}

std::vector<std::uint32_t> indexedPalette(std::uint32_t bits) {
  std::vector<std::uint32_t> table;
  if (bits == 4) {
    table = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
             0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  } else if (bits == 8) {
    for (std::uint32_t i = 0; i < 256; ++i) table.push_back((i >> 5 & 7) << 21 | (i >> 2 & 7) << 13 | (i & 3) << 6);
  }
  return table;
}

std::uint32_t FrameBuffer::read(std::uint32_t x, std::uint32_t y) const {
  if (stuck && stuck->x == x && stuck->y == y) return keptColour(stuck->colour, mode.bits);
  return keptColour(pixels[static_cast<std::size_t>(y) * mode.width + x], mode.bits);
}

FrameBufferAccess primaryFrameBuffer() {
  FrameBufferAccess access{std::unique_lock<std::mutex>(bufferMutex), nullptr};
  std::shared_ptr<const MachineVideo> video = machineVideo();
  const std::string directory = currentWriteDirectory();
  const std::uint64_t version = machineStateVersion(directory);
  if (fitted && video == fittedVideo && directory == fittedDirectory && version == fittedVersion && version != 0) {
    if (!primaryBuffer.pixels.empty()) access.buffer = &primaryBuffer;
    return access;
  }
  // Another machine (or another machine state) starts from a black picture.
  const bool sameMachine = fitted && video == fittedVideo && directory == fittedDirectory;
  fitted = true;
  fittedVideo = video;
  fittedDirectory = directory;
  fittedVersion = version;
  const std::optional<std::size_t> adapter = primaryDisplayAdapter();
  const std::optional<VideoMode> mode = adapter ? currentDisplayMode(*adapter) : std::nullopt;
  if (!mode) {
    primaryBuffer = FrameBuffer();
    return access;
  }
  const VideoMode& now = primaryBuffer.mode;
  if (!sameMachine || now.width != mode->width || now.height != mode->height || now.bits != mode->bits ||
      now.hertz != mode->hertz) {
    primaryBuffer.mode = *mode;
    primaryBuffer.pixels.assign(static_cast<std::size_t>(mode->width) * mode->height, 0);
  }
  primaryBuffer.stuck = parseStuckPixel(video->adapters[*adapter].stuckPixel);
  access.buffer = &primaryBuffer;
  return access;
}

}  // namespace platform
